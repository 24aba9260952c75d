/*
 * Makes repeatable frames for the engine tests and points ONNX Runtime's library path at the
 * build's own copy. pattern_floats is derived from pattern_bytes, so both describe the same
 * picture for equal arguments.
 */
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures.h"

namespace qrv::engine::test {

namespace {
// Every engine test loads the build's own ONNX Runtime, as setup_onnxruntime would name it.
class OrtLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const auto library = qrv::test::bin_dir() / "runtime" / "libonnxruntime.so.1";
        ::setenv("ORT_DYLIB_PATH", library.c_str(), 1);
    }
};
// Registered during static initialisation, so SetUp runs before the first test. GoogleTest takes
// ownership of the object and deletes it.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new OrtLibraryEnvironment);
}  // namespace

std::vector<std::uint8_t> pattern_bytes(std::uint64_t width, std::uint64_t height, unsigned seed) {
    std::vector<std::uint8_t> bytes(width * height * 3);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            for (std::uint64_t k = 0; k < 3; ++k) {
                // For x 1, y 2, k 1 and seed 1 the sum is 37 + 182 + 53 + 29 + 14 = 315, stored as
                // 59.
                bytes[(y * width + x) * 3 + k] =
                    static_cast<std::uint8_t>((x * 37 + y * 91 + k * 53 + seed * 29 + x * y * 7) % 256);
            }
        }
    }
    return bytes;
}

Image pattern_floats(std::uint64_t width, std::uint64_t height, unsigned seed) {
    const auto bytes = pattern_bytes(width, height, seed);
    Image image(width, height);
    const std::span<float> floats = image.mutable_values();
    for (std::size_t i = 0; i < bytes.size(); ++i) floats[i] = static_cast<float>(bytes[i]) / 255.0f;
    return image;
}

Image nearest_upscale(const Image& image, std::uint64_t scale) {
    const std::uint64_t width = image.width();
    const std::uint64_t height = image.height();
    const std::vector<float>& frame = image.values();
    const std::uint64_t out_w = width * scale;
    Image result(width * scale, height * scale);
    const std::span<float> out = result.mutable_values();
    for (std::uint64_t y = 0; y < height * scale; ++y) {
        for (std::uint64_t x = 0; x < out_w; ++x) {
            for (std::uint64_t k = 0; k < 3; ++k) {
                // Integer division picks the source pixel: at scale 2, output pixel (5, 3) copies
                // source pixel (2, 1).
                out[(y * out_w + x) * 3 + k] = frame[((y / scale) * width + x / scale) * 3 + k];
            }
        }
    }
    return result;
}

}  // namespace qrv::engine::test

#pragma once
// A frame as the engine holds it: width x height pixels of interleaved RGB floats, rows top to
// bottom, colour k of pixel (x, y) at (y * width + x) * 3 + k. The size travels with the values,
// so a frame can never hold a different number of values than its size states.
//
//   Image frame(1920, 1080);                      // zeros
//   bytes_to_floats_parallel(frame.mutable_values(), chunk, decoded_bytes);
//   frame.resize(3840, 2160);                      // reuses the storage where it can
//
// Inputs hold 0..1; model outputs may leave that range slightly and are clamped on the way back
// to bytes. Not thread-safe; distinct images may be used from distinct threads.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qrv::engine {

class Image {
public:
    // 0 x 0, no values.
    Image() = default;
    // width x height pixels, every value `fill`.
    Image(std::uint64_t width, std::uint64_t height, float fill = 0.0f);
    // width x height pixels holding `values`; a count other than width * height * 3 is a bug (aborts).
    Image(std::uint64_t width, std::uint64_t height, std::vector<float> values);

    [[nodiscard]] std::uint64_t width() const noexcept { return width_; }
    [[nodiscard]] std::uint64_t height() const noexcept { return height_; }
    [[nodiscard]] bool empty() const noexcept { return values_.empty(); }
    [[nodiscard]] const std::vector<float>& values() const noexcept { return values_; }
    // The values to write; their count is fixed by the size.
    [[nodiscard]] std::span<float> mutable_values() noexcept { return values_; }

    // Sets the size. Values up to the new count are kept, new ones are 0; storage large enough is
    // reused, so a frame loop pays for its pages once.
    void resize(std::uint64_t width, std::uint64_t height);
    // Sets the size with every value `fill`, reusing the storage the same way.
    void assign(std::uint64_t width, std::uint64_t height, float fill);

    // Same size and the same values (NaN never equals). A copy assignment reuses the destination's
    // storage like the two calls above.
    friend bool operator==(const Image&, const Image&) = default;

private:
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::vector<float> values_;
};

// Fails with "<what> is AxB, expected WxH" unless `image` is width x height: for images that come
// together from separate holders (two frames of an interpolation, a frame and its predecessor).
[[nodiscard]] Status check_image_size(const Image& image, std::string_view what, std::uint64_t width,
                                      std::uint64_t height);

}  // namespace qrv::engine

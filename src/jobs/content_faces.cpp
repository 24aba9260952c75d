// The face pass of the content probe: the detector on the CPU over the six samples.
#include <filesystem>
#include <vector>

#include "jobs/content_probe.h"
#include "engine/face_detector.h"
#include "engine/image.h"
#include "engine/inference_session.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

namespace {

// The detector's input for one 320-wide sample: bilinear to dw x dh with half-pixel centres
// (outside the source: 0), planar blue, green, red in 0..255.
std::vector<float> detector_input(const std::vector<std::uint8_t>& sample, std::uint64_t height,
                                  std::uint64_t dw, std::uint64_t dh) {
    engine::Image source(320, height);
    const std::span<float> values = source.mutable_values();
    // Each sample must hold exactly height rows of 960 bytes, since the loop is bounded by the
    // image and not by the sample.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(sample[i]) / 255.0f;
    std::vector<float> input(3 * dw * dh, 0.0f);
    const std::size_t plane = dw * dh;
    for (std::uint64_t y = 0; y < dh; ++y) {
        // With 180 rows scaled to 160, y = 0 reads source row 0.5 * 1.125 - 0.5 = 0.0625 and y =
        // 159 reads 178.9375.
        const float sy = (static_cast<float>(y) + 0.5f) * static_cast<float>(height) / static_cast<float>(dh) - 0.5f;
        for (std::uint64_t x = 0; x < dw; ++x) {
            const float sx = (static_cast<float>(x) + 0.5f) * 320.0f / static_cast<float>(dw) - 0.5f;
            const auto rgb = engine::sample_inside(source, sx, sy);
            // The pixel keeps the 0 that the buffer was filled with.
            if (!rgb) continue;
            const std::size_t at = y * dw + x;
            input[at] = (*rgb)[2] * 255.0f;
            input[plane + at] = (*rgb)[1] * 255.0f;
            input[2 * plane + at] = (*rgb)[0] * 255.0f;
        }
    }
    return input;
}

}  // namespace

// One session serves all samples; if it cannot be opened the answer is false, while a failed run
// skips only its own sample.
bool samples_show_faces(const fs::path& face_model, const std::vector<std::vector<std::uint8_t>>& samples) {
    auto session = engine::load_session(face_model, std::nullopt, engine::ExecutionProvider::Cpu, {}, std::nullopt);
    if (!session) return false;
    int with_face = 0;
    for (const auto& sample : samples) {
        const std::uint64_t height = sample.size() / 960;
        // The sides are rounded down to multiples of 32 separately, so 320 x 180 becomes 320 x
        // 160, slightly squashed.
        const auto [dw, dh] = detector_input_size(height);
        const auto input = detector_input(sample, height, dw, dh);
        auto outputs = engine::run_model_outputs(*session, input, 3, dw, dh);
        if (!outputs) continue;
        const auto faces = engine::decode_face_detections(*outputs, dw, dh, 0.5f);
        // Face boxes are measured in detector pixels: at 320 x 160 the minimum is 768, so 28 x 28
        // passes and 27 x 27 does not.
        const double min_area = 0.015 * static_cast<double>(dw) * static_cast<double>(dh);
        for (const auto& face : faces) {
            if (face.score >= 0.6f && static_cast<double>(face.w) * static_cast<double>(face.h) >= min_area) {
                ++with_face;
                // A sample counts once, however many faces it shows.
                break;
            }
        }
    }
    return with_face >= 2;
}

}  // namespace qrv::jobs

/*
 * Turns the raw arrays of a face detection model into a list of boxes, and resamples images
 * through an affine map. Decoding walks one grid per stride, makes a box with landmarks from each
 * cell that scores high enough, and hands the boxes of all strides together to the overlap
 * suppression, so a face found at two scales can collapse into one. The warp asks the bilinear
 * sampler for each output pixel and uses the fill colour where it has no answer.
 */
#include "engine/face_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace qrv::engine {
namespace {

constexpr std::uint64_t kStrides[] = {8, 16, 32};

// The result is a view into `outputs`; a missing name gives an empty one.
std::span<const float> find_output(std::span<const NamedOutput> outputs, const std::string& name) {
    for (const auto& [output_name, values] : outputs) {
        if (output_name == name) return values;
    }
    return {};
}

}  // namespace

std::vector<FaceBox> decode_face_detections(std::span<const NamedOutput> outputs, std::uint64_t dw,
                                            std::uint64_t dh, float threshold) {
    std::vector<FaceBox> faces;
    for (const std::uint64_t stride : kStrides) {
        const std::uint64_t gw = dw / stride;
        const std::uint64_t gh = dh / stride;
        const std::uint64_t n = gw * gh;
        const auto suffix = std::to_string(stride);
        const auto cls = find_output(outputs, "cls_" + suffix);
        const auto obj = find_output(outputs, "obj_" + suffix);
        const auto bbox = find_output(outputs, "bbox_" + suffix);
        const auto kps = find_output(outputs, "kps_" + suffix);
        // Dividing the sizes keeps 4 * n and 10 * n from wrapping in the check. A grid without
        // cells passes but skips the loop, so `i % gw` never divides by zero.
        if (cls.size() < n || obj.size() < n || bbox.size() / 4 < n || kps.size() / 10 < n) continue;
        const auto s = static_cast<float>(stride);
        for (std::uint64_t i = 0; i < n; ++i) {
            const float c = std::clamp(cls[i], 0.0f, 1.0f);
            const float o = std::clamp(obj[i], 0.0f, 1.0f);
            // Geometric mean of both confidences: 0.81 and 0.64 give 0.72.
            const float score = std::sqrt(c * o);
            // Written negated so that a NaN score is dropped too.
            if (!(score >= threshold)) continue;
            const auto col = static_cast<float>(i % gw);
            const auto row = static_cast<float>(i / gw);
            FaceBox face;
            // Sizes are logarithms in stride units, centres are offsets from the cell. With stride
            // 16, column 3, offset 0.5 and log width 0, the width is 16, the centre 56 and the
            // left edge 48.
            face.w = std::exp(bbox[4 * i + 2]) * s;
            face.h = std::exp(bbox[4 * i + 3]) * s;
            face.x = (bbox[4 * i] + col) * s - face.w * 0.5f;
            face.y = (bbox[4 * i + 1] + row) * s - face.h * 0.5f;
            for (std::size_t k = 0; k < 5; ++k) {
                face.landmarks[2 * k] = (kps[10 * i + 2 * k] + col) * s;
                face.landmarks[2 * k + 1] = (kps[10 * i + 2 * k + 1] + row) * s;
            }
            face.score = score;
            faces.push_back(face);
        }
    }
    return suppress_overlapping_faces(std::move(faces));
}

// Two 10 x 10 boxes shifted by 5 along one axis share 50 of 150, so the result is 0.33, enough for
// suppression.
float face_iou(const FaceBox& a, const FaceBox& b) {
    const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const float inter = iw * ih;
    return inter / (a.w * a.h + b.w * b.h - inter);
}

std::vector<FaceBox> suppress_overlapping_faces(std::vector<FaceBox> faces) {
    // Total order of floats, highest first: NaN scores sort by their sign bit like Rust's total_cmp.
    const auto key = [](float v) {
        std::int32_t bits = 0;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof v);
        // Flipping the lower 31 bits of a negative value makes larger magnitudes sort lower: -0.0
        // becomes -1, just below +0.0 at 0. A plain float comparison is no valid sort order once
        // NaN is present.
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    };
    std::stable_sort(faces.begin(), faces.end(),
                     [&](const FaceBox& a, const FaceBox& b) { return key(a.score) > key(b.score); });
    std::vector<FaceBox> kept;
    for (const auto& face : faces) {
        bool overlaps = false;
        for (const auto& k : kept) {
            const float iou = face_iou(face, k);
            // NaN counts as an overlap, so of two empty boxes the second is dropped.
            if (!(iou < 0.3f)) {
                overlaps = true;
                break;
            }
        }
        if (!overlaps) kept.push_back(face);
    }
    return kept;
}

std::optional<std::array<float, 3>> sample_inside(const Image& image, float x, float y) {
    const std::uint64_t width = image.width();
    const std::uint64_t height = image.height();
    if (width == 0 || height == 0) return std::nullopt;
    // This form also rejects NaN. It must precede the casts below, which are undefined for NaN and
    // for a floor below zero.
    if (!(x >= 0.0f && y >= 0.0f && x <= static_cast<float>(width - 1) && y <= static_cast<float>(height - 1)))
        return std::nullopt;
    const auto x0 = static_cast<std::uint64_t>(std::floor(x));
    const auto y0 = static_cast<std::uint64_t>(std::floor(y));
    // Keeps the neighbour inside at the far edge: in an image 4 wide, x = 3 gives x0 = x1 = 3 and
    // fx = 0.
    const std::uint64_t x1 = std::min(x0 + 1, width - 1);
    const std::uint64_t y1 = std::min(y0 + 1, height - 1);
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    const float* values = image.values().data();
    const auto at = [&](std::uint64_t px, std::uint64_t py, int k) { return values[(py * width + px) * 3 + k]; };
    std::array<float, 3> colour{};
    for (int k = 0; k < 3; ++k) {
        colour[k] = at(x0, y0, k) * (1 - fx) * (1 - fy) + at(x1, y0, k) * fx * (1 - fy) +
                    at(x0, y1, k) * (1 - fx) * fy + at(x1, y1, k) * fx * fy;
    }
    return colour;
}

// Works backwards from output to source, so no output pixel is left unset; a caller holding a
// source-to-output map must invert it first.
Image warp_affine(const Image& source, const std::array<float, 6>& m, std::uint64_t ow, std::uint64_t oh,
                  const std::array<float, 3>& fill) {
    Image image(ow, oh);
    const std::span<float> out = image.mutable_values();
    for (std::uint64_t y = 0; y < oh; ++y) {
        for (std::uint64_t x = 0; x < ow; ++x) {
            const auto fx = static_cast<float>(x);
            const auto fy = static_cast<float>(y);
            const auto colour = sample_inside(source, m[0] * fx + m[1] * fy + m[2], m[3] * fx + m[4] * fy + m[5]);
            const auto& c = colour ? *colour : fill;
            float* px = &out[(y * ow + x) * 3];
            px[0] = c[0];
            px[1] = c[1];
            px[2] = c[2];
        }
    }
    return image;
}

}  // namespace qrv::engine

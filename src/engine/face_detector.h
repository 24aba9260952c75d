#pragma once
// The face detector's contract: decoding its raw per-stride outputs into face boxes with overlap
// suppression, and the bilinear affine sampler used to resize frames for it and cut faces out.
// Pure and thread-safe; callers run the detector model themselves.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/image.h"

namespace qrv::engine {

// One face: box (top-left corner, size), five landmarks (left eye, right eye, nose, left and
// right mouth corner; x then y each) and a score in 0..1.
struct FaceBox {
    float x = 0, y = 0, w = 0, h = 0;
    std::array<float, 10> landmarks{};
    float score = 0;
};

// One named model output as the inference session returns it.
using NamedOutput = std::pair<std::string, std::vector<float>>;

// Faces from the outputs "cls_S", "obj_S", "bbox_S", "kps_S" for strides S = 8, 16, 32, in pixels
// of the dw x dh detector input, score >= threshold, overlapping ones suppressed. A stride whose
// outputs are missing or too short contributes nothing; never reads past an output.
[[nodiscard]] std::vector<FaceBox> decode_face_detections(std::span<const NamedOutput> outputs,
                                                          std::uint64_t dw, std::uint64_t dh,
                                                          float threshold);

// Highest score first (stable); drops every face whose IoU with a kept one is 0.3 or more.
[[nodiscard]] std::vector<FaceBox> suppress_overlapping_faces(std::vector<FaceBox> faces);

// Intersection over union of the two boxes (NaN when both are empty).
[[nodiscard]] float face_iou(const FaceBox& a, const FaceBox& b);

// Colour at (x, y) of the image, bilinear; nothing unless the position lies within
// [0, width - 1] x [0, height - 1] (nothing for an empty image).
[[nodiscard]] std::optional<std::array<float, 3>> sample_inside(const Image& image, float x, float y);

// Output pixel (x, y) = source sampled at (m0 x + m1 y + m2, m3 x + m4 y + m5), or `fill` outside
// the source. Integer pixel positions, no half-pixel offset. Returns an ow x oh image.
[[nodiscard]] Image warp_affine(const Image& source, const std::array<float, 6>& m, std::uint64_t ow,
                                std::uint64_t oh, const std::array<float, 3>& fill);

}  // namespace qrv::engine

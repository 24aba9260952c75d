#pragma once
// Pixel work of frame interpolation: planar padded model inputs, reduced copies of frames for the
// flow model, and the full-size warp that moves both frames along the flow and mixes them by the
// mask. Pure; thread-safe on distinct outputs.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/image.h"

namespace qrv::engine {

// 3 x PH x PW planar values (R plane, G, B); the frame in the top-left corner, zeros elsewhere
// (a frame larger than PW x PH is cut).
[[nodiscard]] std::vector<float> to_planar_padded(const Image& frame, std::uint64_t padded_width,
                                                  std::uint64_t padded_height);

// The frame reduced by `scale` (block means of scale x scale pixels) as 3 x PH x PW planar values;
// rows and columns beyond the reduced frame repeat its last block, so the padding carries edges.
// An empty frame or scale 0 gives zeros.
[[nodiscard]] std::vector<float> reduce_planar_padded(const Image& frame, std::uint32_t scale,
                                                      std::uint64_t padded_width, std::uint64_t padded_height);

// Bilinear colour at (x, y), the position clamped into the frame (NaN reads as 0): positions
// outside the frame take the nearest edge pixel. The frame must not be empty.
[[nodiscard]] std::array<float, 3> sample_clamped(const Image& frame, float x, float y);

// The flow model's cut outputs on the PW x PH reduced grid.
struct FlowField {
    std::span<const float> flow;  // 4 planes: x, y displacement into the first frame, then the second
    std::span<const float> mask;  // 1 plane of logits: weight of the first frame
    std::uint64_t padded_width = 0;
    std::uint64_t padded_height = 0;
    std::uint32_t scale = 1;      // reduction of the grid against the full frame
};

// result = warp(first) x w + warp(second) x (1 - w), w = logistic(mask), the flow upsampled
// bilinearly (half-pixel centres) and multiplied by the scale when the grid is reduced. Runs in
// bands on at most 8 scoped threads, all joined before returning; `result` takes the frames' size.
// Fails, touching nothing, on empty frames, frames of two sizes, or a flow field holding fewer
// values than its size states.
[[nodiscard]] Status warp_blend_parallel(Image& result, const FlowField& field, const Image& first,
                                         const Image& second);

// One band of the warp: rows [first_row, first_row + band.size() / (width * 3)) of the frames'
// width. Sizes as checked by warp_blend_parallel.
void warp_rows_chunk(std::span<float> band, std::uint64_t first_row, const FlowField& field, const Image& first,
                     const Image& second);

}  // namespace qrv::engine

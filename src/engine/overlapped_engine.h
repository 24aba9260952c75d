#pragma once
// Upscales one frame with a model that takes a planar RGB tile [1, 3, h, w] and returns it scale
// times larger ([1, 3, s*h, s*w]): tiles run on one worker per session and are blended back with
// feathered edges.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/frame_conversion.h"
#include "engine/inference_session.h"
#include "engine/tile_grid.h"
#include "engine/tile_jobs.h"

namespace qrv::engine {

// The planar model input of `tile` (R plane, G plane, B plane), read from an interleaved frame
// of width x height pixels with coordinates clamped to the frame.
[[nodiscard]] std::vector<float> planar_tile_input(std::span<const float> frame, std::uint64_t width,
                                                   std::uint64_t height, const TileRect& tile);

// A frame of (width * s) x (height * s) pixels, s = grid.scale. Each session is used by one
// worker thread for the whole call. Fails with "overlapped needs an inference function" without
// sessions, with a clear error when the frame, the grid or a model output does not have the size
// the grid implies, and with the first model error otherwise. Blocks; call from one thread.
[[nodiscard]] Result<FloatFrame> upscale_overlapped(std::span<const float> frame, std::uint64_t width,
                                                    std::uint64_t height, const TileGrid& grid,
                                                    std::span<InferenceSession> sessions);

// Full-size blend buffers a caller keeps from frame to frame, so no frame pays for fresh pages.
using OverlapScratch = BlendScratch;

// The same into `out` (resized to (width * s) x (height * s) x 3), reusing `scratch` and `out`'s
// storage. A single tile covering exactly the frame is written straight from the model output: its
// blend weight is 1 everywhere, so blending and normalising would give the same values.
[[nodiscard]] Status upscale_overlapped_into(std::span<const float> frame, std::uint64_t width, std::uint64_t height,
                                             const TileGrid& grid, std::span<InferenceSession> sessions,
                                             OverlapScratch& scratch, FloatFrame& out);

// The checks shared by both engines: the frame matches the grid, tiles and scale are not empty.
[[nodiscard]] Status check_tile_grid(const TileGrid& grid, std::uint64_t width, std::uint64_t height);

}  // namespace qrv::engine

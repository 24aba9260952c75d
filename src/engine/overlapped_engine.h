#pragma once
// Upscales one frame with a model that takes a planar RGB tile [1, 3, h, w] and returns it scale
// times larger ([1, 3, s*h, s*w]): tiles run on one worker per session and are blended back with
// feathered edges.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/image.h"
#include "engine/inference_session.h"
#include "engine/tile_grid.h"
#include "engine/tile_jobs.h"

namespace qrv::engine {

// The planar model input of `tile` (R plane, G plane, B plane), read from the frame with
// coordinates clamped to it. The frame must not be empty.
[[nodiscard]] std::vector<float> planar_tile_input(const Image& frame, const TileRect& tile);

// The frame upscaled to (width * s) x (height * s) pixels, s = grid.scale. Each session is used by
// one worker thread for the whole call. Fails with "overlapped needs an inference function" without
// sessions, with a clear error when the grid was planned for another frame size or a model output
// does not have the size the grid implies, and with the first model error otherwise. Blocks; call
// from one thread.
[[nodiscard]] Result<Image> upscale_overlapped(const Image& frame, const TileGrid& grid,
                                               std::span<InferenceSession> sessions);

// Full-size blend buffers a caller keeps from frame to frame, so no frame pays for fresh pages.
using OverlapScratch = BlendScratch;

// The same into `out` (resized to (width * s) x (height * s)), reusing `scratch` and `out`'s
// storage. A single tile covering exactly the frame is written straight from the model output: its
// blend weight is 1 everywhere, so blending and normalising would give the same values. Fails with
// "Cancelled" when `control.cancel` is set before the frame's last tile started (`out` then holds
// no frame).
[[nodiscard]] Status upscale_overlapped_into(const Image& frame, const TileGrid& grid,
                                             std::span<InferenceSession> sessions, OverlapScratch& scratch,
                                             Image& out, const TileControl& control = {});

// The checks shared by both engines: the frame is not empty and matches the grid, tiles and scale
// are not empty.
[[nodiscard]] Status check_tile_grid(const TileGrid& grid, const Image& frame);

}  // namespace qrv::engine

#pragma once
// The scheduling core shared by both tile engines: tile inputs are built on the calling thread,
// run on one worker thread per runner (session), and blended on the calling thread strictly in
// tile order, with at most runners + 1 tiles in flight. Also the feathered weights and the
// final normalisation of a blend.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/cancel_flag.h"
#include "base/result.h"
#include "engine/image.h"
#include "engine/tile_grid.h"

namespace qrv::engine {

// A tile's model input; called on the calling thread.
using BuildTileInput = std::function<std::vector<float>(const TileRect& tile)>;
// Runs one tile on runner `runner` (0 .. runner_count - 1, one worker each, so a runner is never
// used by two threads); called on that runner's worker thread.
using RunTile =
    std::function<Result<std::vector<float>>(std::size_t runner, const TileRect& tile, std::vector<float>& input)>;
// Adds one output into the caller's accumulators; called on the calling thread in tile order.
// An error stops the call (a model output of the wrong size, for one).
using BlendTile = std::function<Status(const TileRect& tile, std::span<const float> output)>;

// What a frame's tiles answer to between tiles. `cancel` is looked at before a tile is queued and
// before a worker starts one, so a cancel waits for at most the tile each worker is running;
// `after_tile`, when set, is called on the worker after each tile that ran without error.
struct TileControl {
    CancelFlag cancel;
    std::function<void()> after_tile;
};

// Runs every tile. Fails with "Cancelled" once `control.cancel` is set, with the first error any
// worker reports (whichever tile it belongs to), "inference thread panicked" for a run that threw,
// "inference stopped" when every worker has ended before the awaited tile, or the blend's error.
// Returns only after every worker ended. runner_count 0 fails with "overlapped needs an inference
// function".
[[nodiscard]] Status run_tile_jobs(const std::vector<TileRect>& tiles, std::size_t runner_count,
                                   const BuildTileInput& build, const RunTile& run, const BlendTile& blend,
                                   const TileControl& control = {});

// The feather weight of position i of len along an axis with ramp length R: 1 without a ramp,
// rising (i + 0.5) / R after a neighbour before, falling (len - i - 0.5) / R before one after.
[[nodiscard]] float feather(std::uint64_t i, std::uint64_t len, std::uint64_t ramp, bool has_before,
                            bool has_after) noexcept;

// The ramp length of an axis in output pixels: 0 for a single tile, else |stride| * scale.
[[nodiscard]] std::uint64_t feather_length(std::uint64_t tiles_on_axis, float stride, std::uint64_t scale) noexcept;

// The weighted sums / weights (1 per pixel) as a new frame; a weight of 0 or NaN divides by 1, a
// pixel without a weight becomes 0. Runs in parallel chunks of at least 65,536 pixels.
[[nodiscard]] Image normalize_blend(Image sums, std::span<const float> weights);
// The same in place: `frame` holds the weighted sums and ends as the blended frame.
void normalize_blend_in_place(std::span<const float> weights, Image& frame);

// The blend weights, kept by the caller and reused from frame to frame. The weighted sums build
// up in the output frame itself: no second full-size buffer (400 MB at x4 of 1080p).
struct BlendScratch {
    std::vector<float> weights;         // OW x OH
    std::vector<float> column_weights;  // one tile's row of feather weights
};

// Where a model puts value k of output pixel (x, y) of a tile: y * row + x * pixel + k * channel.
struct TileOutputLayout {
    std::size_t row = 0;
    std::size_t pixel = 0;
    std::size_t channel = 0;
};

// Adds the first `ow` x `oh` output pixels of `tile` to the weighted sums in `sums` (the output
// frame, already sized) and to `scratch.weights`, feathered towards the grid's neighbouring tiles.
// Rows run over the processors; each pixel still takes its tiles in order, so the sums are those of
// one thread.
void blend_tile(std::span<const float> output, TileOutputLayout layout, const TileGrid& grid, const TileRect& tile,
                std::uint64_t ow, std::uint64_t oh, Image& sums, BlendScratch& scratch);

}  // namespace qrv::engine

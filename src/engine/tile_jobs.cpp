/*
 * Runs a frame's tiles through the model on worker threads and merges the outputs into one
 * picture. The calling thread builds inputs and queues them, workers send back results in whatever
 * order they finish, and the calling thread holds early ones until their turn to be blended.
 * Blending adds weighted pixels to a sum and their weights to a second buffer; after the last tile
 * the sums are divided by the weights. Both buffers must therefore be sized and zeroed before a
 * frame's first tile.
 */
#include "engine/tile_jobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/numbers.h"
#include "engine/parallel_chunks.h"
#include "platform/thread_name.h"

namespace qrv::engine {

namespace {
struct TileJob {
    std::uint64_t index = 0;
    std::vector<float> input;
};

// The index travels with the output because a later tile may finish before an earlier one.
struct TileResult {
    std::uint64_t index = 0;
    Result<std::vector<float>> outcome = std::vector<float>{};
};

struct Channels {
    // Both are effectively unbounded: the window keeps far fewer items in them than their room.
    explicit Channels(std::size_t room) : jobs(room), results(room) {}
    Channel<TileJob> jobs;
    Channel<TileResult> results;
    std::atomic<std::size_t> live_workers{0};
};

// Each worker takes jobs until the channel is closed and empty, or until its own first failure.
// The other workers carry on after that failure; the calling thread stops them once it has
// received it.
void tile_worker_loop(std::size_t runner, const std::vector<TileRect>& tiles, const RunTile& run,
                      const TileControl& control, Channels& channels) noexcept {
    platform::set_current_thread_name("qrv-tile-" + std::to_string(runner));
    while (auto job = channels.jobs.recv()) {
        Result<std::vector<float>> outcome = std::vector<float>{};
        if (control.cancel.is_cancelled()) {
            outcome = cancelled_error();
        } else if (job->index >= tiles.size()) {
            outcome = make_error(ErrorCode::Invalid, "tile index out of range");
        } else {
            // An exception leaving this noexcept function would terminate the process, so it
            // becomes an ordinary tile error. This covers one thrown by after_tile too.
            try {
                outcome = run(runner, tiles[job->index], job->input);
                if (outcome && control.after_tile) control.after_tile();
            } catch (...) {
                outcome = make_error(ErrorCode::Other, "inference thread panicked");
            }
        }
        // Frees the input before the output is handed over, so a finished tile does not hold both
        // buffers.
        job->input = {};
        // Must be read before the outcome is moved into the result.
        const bool failed = !outcome;
        if (!channels.results.send(TileResult{job->index, std::move(outcome)})) break;
        if (failed) break;
    }
    // The last worker to end closes the results, so a caller waiting on them wakes up.
    if (channels.live_workers.fetch_sub(1) == 1) channels.results.close();
}

Error stopped() { return make_error(ErrorCode::Other, "inference stopped"); }
}  // namespace

Status run_tile_jobs(const std::vector<TileRect>& tiles, std::size_t runner_count, const BuildTileInput& build,
                     const RunTile& run, const BlendTile& blend, const TileControl& control) {
    if (runner_count == 0) return make_error(ErrorCode::Invalid, "overlapped needs an inference function");
    // The spare tile gives a worker something to start on while the calling thread blends. With 2
    // runners tiles 0, 1 and 2 are queued first, and tile 3 only after tile 0 has been blended.
    const std::size_t window = runner_count + 1;
    Channels channels(std::max<std::size_t>(tiles.size(), window) + 1);
    std::vector<std::jthread> workers;
    workers.reserve(runner_count);

    Status outcome;
    // Set to the full number before any thread starts; counting up one by one could let a quick
    // worker reach zero and close the results early.
    channels.live_workers.store(runner_count);
    // If starting runner 1 of 3 fails, 2 is subtracted for runners 1 and 2. Should worker 0 have
    // ended already, the old value is 2 and the results are closed here, since no worker is left
    // to do it.
    for (std::size_t runner = 0; runner < runner_count; ++runner) {
        try {
            workers.emplace_back([&, runner] { tile_worker_loop(runner, tiles, run, control, channels); });
        } catch (const std::exception& e) {
            // Workers that never started count as ended.
            if (channels.live_workers.fetch_sub(runner_count - runner) == runner_count - runner) {
                channels.results.close();
            }
            outcome = make_error(ErrorCode::Other, std::string("cannot start a tile worker: ") + e.what());
            break;
        }
    }

    std::map<std::uint64_t, std::vector<float>> pending;
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; outcome && i < tiles.size(); ++i) {
        while (next < tiles.size() && next < i + window) {
            if (control.cancel.is_cancelled()) {
                outcome = cancelled_error();
                break;
            }
            if (!channels.jobs.send(TileJob{next, build(tiles[next])})) {
                outcome = stopped();
                break;
            }
            ++next;
        }
        if (!outcome) break;
        // Results for later tiles are stored until tile i arrives. An error ends the wait at once,
        // even when it belongs to a later tile.
        while (outcome && !pending.contains(i)) {
            auto result = channels.results.recv();
            if (!result) {
                outcome = stopped();
            } else if (!result->outcome) {
                outcome = std::move(result->outcome).error();
            } else {
                pending.insert_or_assign(result->index, std::move(*result->outcome));
            }
        }
        if (!outcome) break;
        // Taking the node out of the map frees the output at the end of this pass, once it is
        // blended.
        auto node = pending.extract(i);
        outcome = blend(tiles[i], node.mapped());
    }

    pending.clear();
    // Reached on success and on failure alike. Workers waiting for a job wake only when the
    // channel closes, so this must come before the join below.
    channels.jobs.close();
    // After a stop the jobs still queued would only be run to be thrown away.
    while (channels.jobs.try_recv()) {
    }
    channels.results.close();
    // Destroying the jthreads joins them, so no worker still uses the references it captured when
    // this function returns.
    workers.clear();
    return outcome;
}

// With len 8, ramp 4 and neighbours on both sides, positions 0 to 3 weigh 0.125, 0.375, 0.625 and
// 0.875, and positions 4 to 7 mirror them. Where the two ramps cross, the smaller weight wins. The
// half-pixel offset keeps the weight above zero for i < len.
float feather(std::uint64_t i, std::uint64_t len, std::uint64_t ramp, bool has_before, bool has_after) noexcept {
    if (ramp == 0) return 1.0f;
    const float r = static_cast<float>(ramp);
    float f = 1.0f;
    if (has_before && i < ramp) f = std::min((static_cast<float>(i) + 0.5f) / r, 1.0f);
    const std::uint64_t left = len > i ? len - i : 0;
    if (has_after && left <= ramp) f = std::fmin(f, (static_cast<float>(left) - 0.5f) / r);
    return f;
}

// The ramp is as long as the distance between tiles, not their overlap, so the weights meeting at
// a pixel need not add up to 1. That is why the sums are divided afterwards.
std::uint64_t feather_length(std::uint64_t tiles_on_axis, float stride, std::uint64_t scale) noexcept {
    if (tiles_on_axis < 2) return 0;
    return saturating_u64(static_cast<double>(std::fabs(stride) * static_cast<float>(scale)));
}

// The tile's scaled origin plus ow and oh must lie inside `sums`, and `scratch.weights` needs one
// entry per pixel of it; neither is checked here.
void blend_tile(std::span<const float> output, TileOutputLayout layout, const TileGrid& grid, const TileRect& tile,
                std::uint64_t ow, std::uint64_t oh, Image& sums, BlendScratch& scratch) {
    const std::uint64_t s = grid.scale;
    const std::uint64_t ramp_x = feather_length(grid.cols, grid.stride_x, s);
    const std::uint64_t ramp_y = feather_length(grid.rows, grid.stride_y, s);
    std::vector<float>& column_weights = scratch.column_weights;
    column_weights.resize(ow);
    for (std::uint64_t c = 0; c < ow; ++c) {
        column_weights[c] = feather(c, ow, ramp_x, tile.col > 0, tile.col + 1 < grid.cols);
    }
    const std::uint64_t out_w = sums.width();
    float* accumulator = sums.mutable_values().data();
    float* weights = scratch.weights.data();
    // Each chunk writes its own output rows, so the threads need no lock. The column weights are
    // complete by now and only read.
    run_rows_chunked(oh, 4 * ow, [&](std::size_t first_row, std::size_t rows) {
        for (std::uint64_t r = first_row; r < first_row + rows; ++r) {
            const float wy = feather(r, oh, ramp_y, tile.row > 0, tile.row + 1 < grid.rows);
            // For a tile at x 100, y 10 with scale 2 and out_w 3840, row 0 starts at pixel 3840 *
            // 20 + 200 = 77000.
            const std::uint64_t first = out_w * (s * tile.y + r) + s * tile.x;
            float* acc = accumulator + 3 * first;
            float* wsum = weights + first;
            // The layout covers both orders: for a W x H output, channels-last is row 3W, pixel 3,
            // channel 1, and channels-first is row W, pixel 1, channel W * H.
            const float* red = output.data() + r * layout.row;
            const float* green = red + layout.channel;
            const float* blue = green + layout.channel;
            for (std::uint64_t c = 0; c < ow; ++c) {
                const float weight = column_weights[c] * wy;
                const std::size_t at = c * layout.pixel;
                acc[3 * c] += red[at] * weight;
                acc[3 * c + 1] += green[at] * weight;
                acc[3 * c + 2] += blue[at] * weight;
                wsum[c] += weight;
            }
        }
    });
}

Image normalize_blend(Image sums, std::span<const float> weights) {
    normalize_blend_in_place(weights, sums);
    return sums;
}

void normalize_blend_in_place(std::span<const float> weights, Image& frame) {
    const std::span<float> values = frame.mutable_values();
    const std::size_t pixels = std::min(weights.size(), values.size() / 3);
    // Values without a weight are 0, also in a reused buffer.
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(3 * pixels), values.end(), 0.0f);
    const std::size_t chunk = chunk_length(pixels, processor_count());
    run_chunked(pixels, pixels, chunk, [&](std::size_t first, std::size_t count) {
        for (std::size_t p = first; p < first + count; ++p) {
            const float w = weights[p];
            // The comparison is false for NaN as well as for 0, so both divide by 1. A sum of 0.6
            // with weight 0.75 becomes 0.8.
            const float d = w > 0.0f ? w : 1.0f;
            values[3 * p] /= d;
            values[3 * p + 1] /= d;
            values[3 * p + 2] /= d;
        }
    });
}

}  // namespace qrv::engine

/*
 * Upscales one frame by cutting it into the grid's tiles, running the model on each and blending
 * the results into a full-size image. After check_tile_grid() accepts the grid, run_tile_jobs() is
 * handed three steps: build makes the planar input, run calls the worker's session, and blend
 * checks the output size and merges it with the weights in the scratch. Once all tiles are done,
 * the sums are normalised in place. A single tile that covers the frame skips blending and is only
 * converted from planar to interleaved values.
 */
#include "engine/overlapped_engine.h"

#include <algorithm>
#include <string>

#include "engine/parallel_chunks.h"
#include "engine/tile_jobs.h"

namespace qrv::engine {

namespace {
std::string count_text(std::uint64_t value) { return std::to_string(value); }
}  // namespace

// The empty-frame check comes first because planar_tile_input() computes width - 1 and height - 1,
// which would wrap around for a size of 0.
Status check_tile_grid(const TileGrid& grid, const Image& frame) {
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    if (width == 0 || height == 0) return make_error(ErrorCode::Invalid, "frame is empty");
    if (grid.width != width || grid.height != height) {
        return make_error(ErrorCode::Invalid, "tile grid was planned for " + count_text(grid.width) + "x" +
                                                  count_text(grid.height) + ", the frame is " + count_text(width) +
                                                  "x" + count_text(height));
    }
    if (grid.tile_w == 0 || grid.tile_h == 0) {
        return make_error(ErrorCode::Invalid, "tile size must be at least 1 pixel");
    }
    if (grid.scale == 0) return make_error(ErrorCode::Invalid, "model scale must be at least 1");
    if (grid.cols == 0 || grid.rows == 0) return make_error(ErrorCode::Invalid, "tile grid has no tiles");
    return {};
}

std::vector<float> planar_tile_input(const Image& frame, const TileRect& tile) {
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    std::vector<float> input(3 * tile.w * tile.h);
    // Decides whether columns need clamping; rows are clamped in both cases. A tile at x = 90 with
    // w = 16 in a frame 100 wide is not inside: its columns 10 to 15 all repeat pixel 99, so the
    // model still gets a full tile.
    const bool inside = tile.x + tile.w <= width && tile.y + tile.h <= height;
    float* out = input.data();
    for (std::uint64_t k = 0; k < 3; ++k) {
        for (std::uint64_t r = 0; r < tile.h; ++r) {
            const std::uint64_t sy = std::min(tile.y + r, height - 1);
            const float* row = frame.values().data() + width * sy * 3;
            if (inside) {
                const float* p = row + tile.x * 3 + k;
                for (std::uint64_t c = 0; c < tile.w; ++c) *out++ = p[3 * c];
            } else {
                for (std::uint64_t c = 0; c < tile.w; ++c) *out++ = row[std::min(tile.x + c, width - 1) * 3 + k];
            }
        }
    }
    return input;
}

namespace {

// Tiles are numbered row by row from 0, so row 1, column 2 of a grid with 4 columns is reported as
// tile 6.
Error tile_output_size_error(const TileGrid& grid, const TileRect& tile, std::size_t values) {
    const std::uint64_t tile_out_w = grid.scale * tile.w;
    const std::uint64_t tile_out_h = grid.scale * tile.h;
    return make_error(ErrorCode::Invalid, "model output of tile " + count_text(tile.row * grid.cols + tile.col) +
                                              " has " + count_text(values) + " values, expected " +
                                              count_text(3 * tile_out_w * tile_out_h) + " (3 x " +
                                              count_text(tile_out_h) + " x " + count_text(tile_out_w) + ")");
}

// Planar model output (R, G, B planes; 3 x width x height values) to `out`, rows spread over the
// processors.
void interleave(std::span<const float> planar, std::uint64_t row_pixels, std::uint64_t rows, Image& out) {
    // The plane offsets come from the span's own size, so the caller must already have checked
    // that it holds exactly 3 x row_pixels x rows values.
    const std::size_t pixels = planar.size() / 3;
    out.resize(row_pixels, rows);
    const float* red = planar.data();
    const float* green = red + pixels;
    const float* blue = green + pixels;
    float* dst = out.mutable_values().data();
    // Each run of rows writes its own range of dst, so the threads need no lock. The resize has to
    // come before this, as dst points into the resized storage.
    run_rows_chunked(rows, 3 * row_pixels, [&](std::size_t first_row, std::size_t rows) {
        const std::size_t end = (first_row + rows) * row_pixels;
        for (std::size_t p = first_row * row_pixels; p < end; ++p) {
            dst[3 * p] = red[p];
            dst[3 * p + 1] = green[p];
            dst[3 * p + 2] = blue[p];
        }
    });
}

}  // namespace

Result<Image> upscale_overlapped(const Image& frame, const TileGrid& grid, std::span<InferenceSession> sessions) {
    OverlapScratch scratch;
    Image out;
    if (auto done = upscale_overlapped_into(frame, grid, sessions, scratch, out); !done) {
        return std::move(done).error();
    }
    return out;
}

Status upscale_overlapped_into(const Image& frame, const TileGrid& grid, std::span<InferenceSession> sessions,
                               OverlapScratch& scratch, Image& out, const TileControl& control) {
    if (auto ok = check_tile_grid(grid, frame); !ok) return ok;
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    const std::uint64_t s = grid.scale;
    const std::uint64_t out_w = width * s;
    const std::uint64_t out_h = height * s;
    const std::vector<TileRect> tiles = list_tiles(grid);
    if (sessions.empty()) return make_error(ErrorCode::Invalid, "overlapped needs an inference function");

    if (tiles.size() == 1 && tiles[0].w == width && tiles[0].h == height) {
        // This path does not go through run_tile_jobs(), so it looks at the cancel flag and calls
        // after_tile itself.
        if (control.cancel.is_cancelled()) return cancelled_error();
        const std::vector<float> input = planar_tile_input(frame, tiles[0]);
        auto done = run_model_view(sessions[0], input, width, height, [&](std::span<const float> output) -> Status {
            // The size is checked before interleave() touches `out`, so an output of the wrong
            // size is never read past its end.
            if (output.size() != 3 * out_w * out_h) return tile_output_size_error(grid, tiles[0], output.size());
            interleave(output, out_w, out_h, out);
            return {};
        });
        if (done && control.after_tile) control.after_tile();
        return done;
    }

    // Both buffers start at zero for every frame, so nothing left from the previous frame enters
    // the blend or its weights.
    out.assign(out_w, out_h, 0.0f);
    scratch.weights.assign(out_w * out_h, 0.0f);
    auto build = [&](const TileRect& tile) { return planar_tile_input(frame, tile); };
    // The runner index selects the session, which keeps each worker on a session of its own.
    auto run = [&](std::size_t runner, const TileRect& tile, std::vector<float>& input) {
        return run_model(sessions[runner], input, tile.w, tile.h);
    };
    auto blend = [&](const TileRect& tile, std::span<const float> output) -> Status {
        const std::uint64_t tile_out_w = s * tile.w;
        const std::uint64_t plane = tile_out_w * s * tile.h;
        if (output.size() != 3 * plane) return tile_output_size_error(grid, tile, output.size());
        // Only the part of the tile that lies in the frame is blended; the repeated edge pixels
        // are cut off again. With width 100, tile.x = 90, tile.w = 16 and s = 2, ow is min(10, 16)
        // * 2 = 20 of the 32 output columns.
        const std::uint64_t ow = std::min(width - tile.x, tile.w) * s;
        const std::uint64_t oh = std::min(height - tile.y, tile.h) * s;
        // The three steps are the distances between rows, pixels and channels: in planar output
        // neighbouring pixels are 1 apart and channels a whole plane apart.
        blend_tile(output, {tile_out_w, 1, plane}, grid, tile, ow, oh, out, scratch);
        return {};
    };
    if (auto done = run_tile_jobs(tiles, sessions.size(), build, run, blend, control); !done) return done;
    // Must wait until every tile is blended, since the weights are complete only then. After a
    // failed or cancelled run it is skipped, and `out` holds unfinished sums.
    normalize_blend_in_place(scratch.weights, out);
    return {};
}

}  // namespace qrv::engine

/*
 * Upscales a sequence of frames with a model that sees, for each tile, the current frame, the
 * previous frame and the previous upscaled output. upscale_next_recurrent_into() holds the
 * sequence together: it seeds the history on the first frame, runs upscale_frame_recurrent_into()
 * and stores the new input and output in the state. That function checks all sizes, then builds,
 * runs and blends the tiles through run_tile_jobs() with one runner. Frames must be passed in
 * order, because each result feeds the next.
 */
#include "engine/recurrent_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/overlapped_engine.h"
#include "engine/tile_jobs.h"

namespace qrv::engine {

namespace {
std::string text(std::uint64_t value) { return std::to_string(value); }

// floor(d) as i64, NaN giving 0 and saturating at the ends, then at least 0.
std::uint64_t lower_index(double d) {
    if (std::isnan(d) || d <= 0.0) return 0;
    // The limit lies just below 2^63, about 9.22e18, so larger values are caught before the
    // conversion to an integer.
    if (d >= 9.2e18) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::uint64_t>(std::floor(d));
}

// One destination position on one axis: the two source indices to mix, with weight g for i0 and f
// for i1.
struct Sample {
    std::uint64_t i0 = 0, i1 = 0;
    float f = 0.0f, g = 1.0f;
};

// Needs a source of at least 1, since source - 1 would wrap around at 0; resize_bilinear() returns
// earlier for an empty image.
std::vector<Sample> samples(std::uint64_t source, std::uint64_t destination) {
    std::vector<Sample> out(destination);
    const double ratio = static_cast<double>(source) / static_cast<double>(destination);
    for (std::uint64_t i = 0; i < destination; ++i) {
        // Maps pixel centres onto each other. From 2 to 4 pixels the ratio is 0.5: position 1
        // gives d = 0.25, so 0.75 of pixel 0 and 0.25 of pixel 1. Position 3 gives d = 1.25, where
        // both indices are clamped to pixel 1 and the result is that pixel.
        const double d = ratio * (static_cast<double>(i) + 0.5) - 0.5;
        Sample s;
        s.i0 = std::min(lower_index(d), source - 1);
        s.i1 = std::min(s.i0 + 1, source - 1);
        s.f = static_cast<float>(d - static_cast<double>(s.i0));
        s.g = 1.0f - s.f;
        out[i] = s;
    }
    return out;
}
}  // namespace

Result<std::vector<InferenceSession>> open_recurrent_session(const std::filesystem::path& model_path,
                                                             ExecutionProvider provider) {
    // The one session is returned in a vector. A recurrent sequence needs no more, as its tiles
    // run on a single runner.
    auto session = load_session(model_path, std::nullopt, provider, {}, std::nullopt);
    if (!session) return std::move(session).error();
    std::vector<InferenceSession> sessions;
    sessions.push_back(std::move(*session));
    return sessions;
}

// Builds a T x T input with the channels of each pixel side by side. The images must have matching
// sizes, which the caller checks, because the reads here go through raw pointers.
std::vector<float> recurrent_tile_input(const Image& current, const Image& previous, const Image& previous_output,
                                        std::uint64_t scale, std::uint64_t tile_side, const TileRect& tile) {
    const std::uint64_t width = current.width();
    const std::uint64_t height = current.height();
    const float* now = current.values().data();
    const float* before = previous.values().data();
    const float* before_out = previous_output.values().data();
    const std::uint64_t s = scale;
    const std::uint64_t T = tile_side;
    // Three values each from the current and previous frame, plus the s x s block of previous
    // output pixels that belongs to this pixel. Scale 2 gives 12 + 6 = 18 channels, scale 4 gives
    // 54.
    const std::uint64_t C = 3 * s * s + 6;
    const std::uint64_t out_w = width * s;
    std::vector<float> input(T * T * C, 0.0f);
    for (std::uint64_t r = 0; r < T; ++r) {
        // The inner clamp fills a tile smaller than T by repeating its last row, the outer one
        // keeps the row in the frame. With tile.y = 0, tile.h = 60 and T = 64, rows 60 to 63 all
        // read row 59. Columns work the same way.
        const std::uint64_t sy = std::min(tile.y + std::min(r, tile.h - 1), height - 1);
        for (std::uint64_t c = 0; c < T; ++c) {
            const std::uint64_t sx = std::min(tile.x + std::min(c, tile.w - 1), width - 1);
            float* px = input.data() + (r * T + c) * C;
            const std::uint64_t source = (width * sy + sx) * 3;
            px[0] = now[source];
            px[1] = now[source + 1];
            px[2] = now[source + 2];
            px[3] = before[source];
            px[4] = before[source + 1];
            px[5] = before[source + 2];
            float* block = px + 6;
            for (std::uint64_t dy = 0; dy < s; ++dy) {
                // Source pixel (sx, sy) covers output columns from sx * s and rows from sy * s.
                // For s = 2, pixel (5, 3) takes columns 10 and 11 of rows 6 and 7, stored row
                // after row.
                const float* row = before_out + (out_w * (sy * s + dy) + sx * s) * 3;
                std::copy(row, row + 3 * s, block);
                block += 3 * s;
            }
        }
    }
    return input;
}

namespace {
Status upscale_frame_recurrent_into(const Image& current, const Image& previous, const Image& previous_output,
                                    std::uint64_t scale, std::uint64_t tile_side, const TileGrid& grid,
                                    InferenceSession& session, BlendScratch& scratch, Image& out,
                                    const TileControl& control) {
    if (auto ok = check_tile_grid(grid, current); !ok) return ok;
    const std::uint64_t width = current.width();
    const std::uint64_t height = current.height();
    const std::uint64_t s = scale;
    const std::uint64_t T = tile_side;
    // The input is built with `scale` while blend_tile() gets the grid, so the two must agree on
    // where a tile lands in the output.
    if (s == 0 || s != grid.scale) return make_error(ErrorCode::Invalid, "model scale does not match the tile grid");
    if (T == 0) return make_error(ErrorCode::Invalid, "tile size must be at least 1 pixel");
    // recurrent_tile_input() reads only T rows and columns, so a larger tile would lose its far
    // edge.
    if (grid.tile_w > T || grid.tile_h > T) {
        return make_error(ErrorCode::Invalid, "tiles of the grid are larger than the model's tile side " + text(T));
    }
    const std::uint64_t out_w = width * s;
    const std::uint64_t out_h = height * s;
    // These checks guard the unchecked reads of the history images. They also stop a frame whose
    // size differs from the one stored in the state.
    if (auto ok = check_image_size(previous, "previous frame", width, height); !ok) return ok;
    if (auto ok = check_image_size(previous_output, "previous output", out_w, out_h); !ok) return ok;
    const std::uint64_t C = 3 * s * s + 6;

    // `out` must be a different image from the three inputs: it is cleared here, while the tiles
    // still read those images later.
    out.assign(out_w, out_h, 0.0f);
    scratch.weights.assign(out_w * out_h, 0.0f);
    const std::vector<TileRect> tiles = list_tiles(grid);
    const std::uint64_t tile_out = T * s;

    auto build = [&](const TileRect& tile) {
        return recurrent_tile_input(current, previous, previous_output, s, T, tile);
    };
    // The runner index is ignored because run_tile_jobs() is told to use one runner, so the
    // session is not shared between workers.
    auto run = [&](std::size_t, const TileRect&, std::vector<float>& input) {
        return run_model_named(session, input, T, T, C);
    };
    auto blend = [&](const TileRect& tile, std::span<const float> output) -> Status {
        // The model returns the full T x T square enlarged, padding included, whatever the tile's
        // own size; the cut comes below.
        if (output.size() != tile_out * tile_out * 3) {
            return make_error(ErrorCode::Invalid, "model output of tile " + text(tile.row * grid.cols + tile.col) +
                                                      " has " + text(output.size()) + " values, expected " +
                                                      text(tile_out * tile_out * 3) + " (" + text(tile_out) + " x " +
                                                      text(tile_out) + " x 3)");
        }
        // Cuts off padding and anything beyond the frame. The inner min keeps the unsigned
        // subtraction from wrapping. With out_w = 200, tile.x = 90, tile.w = 16 and s = 2, ow is
        // min(200 - 180, 32) = 20.
        const std::uint64_t ow = std::min(out_w - std::min(out_w, tile.x * s), tile.w * s);
        const std::uint64_t oh = std::min(out_h - std::min(out_h, tile.y * s), tile.h * s);
        // Here the channels lie side by side, so rows are tile_out * 3 apart, pixels 3 and
        // channels 1.
        blend_tile(output, {tile_out * 3, 3, 1}, grid, tile, ow, oh, out, scratch);
        return {};
    };
    if (auto done = run_tile_jobs(tiles, 1, build, run, blend, control); !done) return done;
    normalize_blend_in_place(scratch.weights, out);
    return {};
}
}  // namespace

Result<Image> upscale_frame_recurrent(const Image& current, const Image& previous, const Image& previous_output,
                                      std::uint64_t scale, std::uint64_t tile_side, const TileGrid& grid,
                                      InferenceSession& session, BlendScratch& scratch) {
    Image out;
    if (auto done = upscale_frame_recurrent_into(current, previous, previous_output, scale, tile_side, grid, session,
                                                 scratch, out, {});
        !done) {
        return std::move(done).error();
    }
    return out;
}

Result<Image> upscale_next_recurrent(RecurrentState& state, const Image& current, std::uint64_t scale,
                                     std::uint64_t tile_side, const TileGrid& grid, InferenceSession& session) {
    Image out;
    if (auto done = upscale_next_recurrent_into(state, current, scale, tile_side, grid, session, out);
        !done) {
        return std::move(done).error();
    }
    return out;
}

Status upscale_next_recurrent_into(RecurrentState& state, const Image& current, std::uint64_t scale,
                                   std::uint64_t tile_side, const TileGrid& grid, InferenceSession& session,
                                   Image& out, const TileControl& control) {
    // The first frame has no history, so it serves as its own previous frame, and a bilinear
    // enlargement stands in for the previous output.
    if (state.first_frame) {
        state.previous_input = current;
        state.previous_output.resize(current.width() * scale, current.height() * scale);
        resize_bilinear(current, state.previous_output);
        state.first_frame = false;
    }
    if (auto done = upscale_frame_recurrent_into(current, state.previous_input, state.previous_output, scale,
                                                 tile_side, grid, session, state.scratch, out, control);
        !done) {
        // On failure or cancellation the history stays as it was, so the next call continues from
        // the last frame that succeeded, or from the seed.
        return done;
    }
    // Same sizes every frame: the copies reuse the state's storage.
    state.previous_input = current;
    // Copied rather than moved, because the caller still needs `out` as this call's result.
    state.previous_output = out;
    return {};
}

// The destination's current size sets the target, so the caller must resize it first. An empty
// source gives zeros.
void resize_bilinear(const Image& source, Image& destination) {
    const std::uint64_t source_width = source.width();
    const std::uint64_t source_height = source.height();
    const std::uint64_t destination_width = destination.width();
    const std::uint64_t destination_height = destination.height();
    const std::span<float> values = destination.mutable_values();
    if (values.empty()) return;
    if (source.empty()) {
        std::fill(values.begin(), values.end(), 0.0f);
        return;
    }
    // Indices and weights depend on one axis only, so they are computed once per row and column
    // instead of once per pixel.
    const std::vector<Sample> ys = samples(source_height, destination_height);
    const std::vector<Sample> xs = samples(source_width, destination_width);
    for (std::uint64_t i = 0; i < destination_height; ++i) {
        const Sample& y = ys[i];
        const float* row0 = source.values().data() + source_width * y.i0 * 3;
        const float* row1 = source.values().data() + source_width * y.i1 * 3;
        float* out = values.data() + i * destination_width * 3;
        for (std::uint64_t j = 0; j < destination_width; ++j) {
            const Sample& x = xs[j];
            for (std::uint64_t k = 0; k < 3; ++k) {
                const float p00 = row0[x.i0 * 3 + k];
                const float p01 = row0[x.i1 * 3 + k];
                const float p10 = row1[x.i0 * 3 + k];
                const float p11 = row1[x.i1 * 3 + k];
                // The four weights are the products of the two axes' weights and add up to 1 apart
                // from rounding. Regrouping the sum can change the last bits of the result.
                out[j * 3 + k] = ((p01 * x.f * y.g + p00 * x.g * y.g) + p10 * x.g * y.f) + p11 * x.f * y.f;
            }
        }
    }
}

}  // namespace qrv::engine

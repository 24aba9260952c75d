/*
 * Prepares planar inputs for a flow model and turns its output into an in-between frame. Frames
 * hold interleaved RGB, while model buffers hold one whole plane per channel, so indexing changes
 * between the two. For the warp, sizes are checked once, then the rows are split into bands that
 * separate threads fill. Each output pixel reads its displacement and mask from the grid, samples
 * both frames at the displaced positions and mixes the two colours. The band code does no size
 * checks of its own and relies on those made beforehand.
 */
#include "engine/flow_warp.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>

namespace qrv::engine {
namespace {

// Floor of a position already clamped into [0, limit - 1]; NaN gives 0.
std::uint64_t floor_index(float v) {
    // The negated test catches NaN too, which must not reach the integer cast.
    if (!(v > 0.0f)) return 0;
    return static_cast<std::uint64_t>(v);
}

float clamp_position(float v, std::uint64_t limit) {
    // std::clamp would hand NaN back unchanged. The limit must be at least 1, as limit - 1 wraps
    // around at zero.
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, 0.0f, static_cast<float>(limit - 1));
}

std::uint64_t warp_threads() {
    const unsigned count = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown.
    return count == 0 ? 4 : std::min<std::uint64_t>(count, 8);
}

}  // namespace

std::vector<float> to_planar_padded(const Image& frame, std::uint64_t pw, std::uint64_t ph) {
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    const float* values = frame.values().data();
    std::vector<float> out(3 * pw * ph, 0.0f);
    const std::uint64_t plane = pw * ph;
    for (std::uint64_t y = 0; y < height && y < ph; ++y) {
        for (std::uint64_t x = 0; x < width && x < pw; ++x) {
            const float* px = values + (y * width + x) * 3;
            // With pw = 4 and ph = 2 a plane holds 8 values, so green at x = 1, y = 1 goes to 8 +
            // 4 + 1 = 13.
            for (std::uint64_t k = 0; k < 3; ++k) out[k * plane + y * pw + x] = px[k];
        }
    }
    return out;
}

std::vector<float> reduce_planar_padded(const Image& frame, std::uint32_t scale, std::uint64_t pw,
                                        std::uint64_t ph) {
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    std::vector<float> out(3 * pw * ph, 0.0f);
    // Must come before the block counts below, which would divide by zero or wrap around.
    if (width == 0 || height == 0 || scale == 0) return out;
    const std::uint64_t d = scale;
    // Rounded up, so a partial block at the edge counts. Width 10 with scale 4 gives blocks 0 to
    // 2.
    const std::uint64_t last_col = (width + d - 1) / d - 1;
    const std::uint64_t last_row = (height + d - 1) / d - 1;
    // A fixed divisor is right because clamped reads still add d x d samples for an edge block.
    const float norm = 1.0f / static_cast<float>(d * d);
    const std::uint64_t plane = pw * ph;
    for (std::uint64_t i = 0; i < ph; ++i) {
        const std::uint64_t bi = std::min(i, last_row);
        for (std::uint64_t j = 0; j < pw; ++j) {
            const std::uint64_t bj = std::min(j, last_col);
            float sum[3] = {0, 0, 0};
            for (std::uint64_t u = 0; u < d; ++u) {
                const std::uint64_t sy = std::min(bi * d + u, height - 1);
                for (std::uint64_t v = 0; v < d; ++v) {
                    // In the width 10, scale 4 case the last block reads columns 8, 9, 9, 9, so
                    // the edge pixel fills the missing ones.
                    const std::uint64_t sx = std::min(bj * d + v, width - 1);
                    const float* px = &frame.values()[(sy * width + sx) * 3];
                    sum[0] += px[0];
                    sum[1] += px[1];
                    sum[2] += px[2];
                }
            }
            for (std::uint64_t k = 0; k < 3; ++k) out[k * plane + i * pw + j] = sum[k] * norm;
        }
    }
    return out;
}

std::array<float, 3> sample_clamped(const Image& frame, float x, float y) {
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    const float* values = frame.values().data();
    x = clamp_position(x, width);
    y = clamp_position(y, height);
    const std::uint64_t x0 = floor_index(x);
    const std::uint64_t y0 = floor_index(y);
    // On the last column x1 equals x0 and fx is 0, so the read stays inside the frame without
    // changing the colour.
    const std::uint64_t x1 = std::min(x0 + 1, width - 1);
    const std::uint64_t y1 = std::min(y0 + 1, height - 1);
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    const auto p = [&](std::uint64_t px, std::uint64_t py, int k) { return values[(py * width + px) * 3 + k]; };
    std::array<float, 3> c{};
    for (int k = 0; k < 3; ++k) {
        // The four weights sum to 1. At x = 2.25 on a whole row, column 2 counts 0.75 and column 3
        // counts 0.25.
        c[k] = (1 - fx) * (1 - fy) * p(x0, y0, k) + fx * (1 - fy) * p(x1, y0, k) + (1 - fx) * fy * p(x0, y1, k) +
               fx * fy * p(x1, y1, k);
    }
    return c;
}

void warp_rows_chunk(std::span<float> band, std::uint64_t first_row, const FlowField& field, const Image& first,
                     const Image& second) {
    const std::uint64_t width = first.width();
    const std::uint64_t pw = field.padded_width;
    const std::uint64_t ph = field.padded_height;
    const std::uint64_t plane = pw * ph;
    const float d = static_cast<float>(field.scale);
    const float s = 1.0f / d;
    // The band must hold whole rows of the frame's width; the width must not be zero.
    const std::uint64_t rows = band.size() / (width * 3);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t y = first_row + r;
        // Vertical sampling position on the grid, shared by the whole row.
        std::uint64_t gy0 = y, gy1 = y;
        float fy = 0;
        if (field.scale > 1) {
            // Maps pixel centres onto cell centres. At scale 2, row 3 gives 3.5 / 2 - 0.5 = 1.25:
            // a quarter of the way from grid row 1 to row 2. Row 0 gives -0.25 and is clamped to
            // 0.
            const float sy = clamp_position((static_cast<float>(y) + 0.5f) * s - 0.5f, ph);
            gy0 = floor_index(sy);
            gy1 = std::min(gy0 + 1, ph - 1);
            fy = sy - static_cast<float>(gy0);
        }
        for (std::uint64_t x = 0; x < width; ++x) {
            std::array<float, 4> g{};
            float m = 0;
            // At full size the frame position indexes the grid directly, which is why the caller
            // refuses a grid smaller than the frame. The reduced path clamps instead.
            if (field.scale <= 1) {
                for (std::uint64_t k = 0; k < 4; ++k) g[k] = field.flow[k * plane + y * pw + x];
                m = field.mask[y * pw + x];
            } else {
                const float sx = clamp_position((static_cast<float>(x) + 0.5f) * s - 0.5f, pw);
                const std::uint64_t gx0 = floor_index(sx);
                const std::uint64_t gx1 = std::min(gx0 + 1, pw - 1);
                const float fx = sx - static_cast<float>(gx0);
                const auto bilinear = [&](const float* v) {
                    return (v[gy1 * pw + gx1] * fx + v[gy1 * pw + gx0] * (1 - fx)) * fy +
                           (v[gy0 * pw + gx1] * fx + v[gy0 * pw + gx0] * (1 - fx)) * (1 - fy);
                };
                // Displacements are in grid cells, so they grow by the scale: 1.5 cells at scale 4
                // are 6 pixels. The mask below is a logit, not a distance, and is not multiplied.
                for (std::uint64_t k = 0; k < 4; ++k) g[k] = bilinear(field.flow.data() + k * plane) * d;
                m = bilinear(field.mask.data());
            }
            const auto fxp = static_cast<float>(x);
            const auto fyp = static_cast<float>(y);
            const auto a = sample_clamped(first, fxp + g[0], fyp + g[1]);
            const auto b = sample_clamped(second, fxp + g[2], fyp + g[3]);
            // The logistic turns m = 0 into an even mix and m = 2 into about 0.88 of the first
            // frame. It is applied after interpolation, so neighbouring logits are blended, not
            // weights.
            const float w = 1.0f / (std::exp(-m) + 1.0f);
            float* out = &band[(r * width + x) * 3];
            for (int k = 0; k < 3; ++k) out[k] = a[k] * w + b[k] * (1 - w);
        }
    }
}

// The result must be a different image from both inputs: bands are written while other threads may
// be reading any row of the frames.
Status warp_blend_parallel(Image& result, const FlowField& field, const Image& first, const Image& second) {
    const std::uint64_t width = first.width();
    const std::uint64_t height = first.height();
    const std::uint64_t plane = field.padded_width * field.padded_height;
    const auto short_of = [](const char* what, std::uint64_t got, std::uint64_t want) {
        return make_error(ErrorCode::Invalid, std::string(what) + " holds " + std::to_string(got) +
                                                  " values, expected " + std::to_string(want));
    };
    if (width == 0 || height == 0) return make_error(ErrorCode::Invalid, "frame is empty");
    if (auto ok = check_image_size(second, "second frame", width, height); !ok) return ok;
    if (field.scale == 0 || plane == 0) return make_error(ErrorCode::Invalid, "flow grid is empty");
    if (field.scale <= 1 && (field.padded_width < width || field.padded_height < height))
        return make_error(ErrorCode::Invalid, "flow grid is smaller than the frame");
    // Dividing the size rather than multiplying plane by 4 keeps the comparison free of overflow.
    if (field.flow.size() / 4 < plane) return short_of("interpolation flow output", field.flow.size(), 4 * plane);
    if (field.mask.size() < plane) return short_of("interpolation mask output", field.mask.size(), plane);

    const std::uint64_t threads = warp_threads();
    // Resized only once the checks have passed, and before the span is taken, since the bands
    // point into this storage.
    result.resize(width, height);
    const std::span<float> values = result.mutable_values();
    // Rounding up keeps the band count within the thread count: 1080 rows on 8 threads make 8
    // bands of 135, and 5 rows make 5 bands of one.
    const std::uint64_t rows_per_band = std::max<std::uint64_t>(1, (height + threads - 1) / threads);
    std::vector<std::jthread> workers;
    for (std::uint64_t row = 0; row < height; row += rows_per_band) {
        const std::uint64_t rows = std::min(rows_per_band, height - row);
        const auto band = values.subspan(row * width * 3, rows * width * 3);
        try {
            // The band and row are captured by value because they change or end with the loop
            // pass. The references stay valid since the threads are joined before this function
            // returns.
            workers.emplace_back([=, &field, &first, &second] { warp_rows_chunk(band, row, field, first, second); });
        } catch (const std::system_error&) {
            warp_rows_chunk(band, row, field, first, second);  // no thread to spare: do it here
        }
    }
    workers.clear();  // joins every band
    return {};
}

}  // namespace qrv::engine

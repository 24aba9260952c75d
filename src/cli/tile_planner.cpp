/*
 * Works out how to cut a frame into overlapping tiles, by arithmetic alone. plan_tiles_for_area
 * settles the rows first, because the tile height decides how much of the area is left for the
 * width. split_side picks a count and size for one side, round_up applies the divisor, and stride
 * spaces the tiles. plan_default_tiles keeps a small output in one piece and otherwise gives a
 * size based on the scale to the engine's planner.
 */
#include "cli/tile_planner.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"

namespace qrv::cli {
namespace {

std::uint64_t round_up(std::uint64_t x, std::uint64_t div) {
    // Divisors 0 and 1 mean no rounding, which also keeps the remainder below from dividing by
    // zero. With 500 and 32, t is 531 and the result 512.
    if (div < 2) return x;
    const std::uint64_t t = x + div - 1;
    return t - t % div;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Splits one side into n >= 2 tiles overlapping by `overlap` when the side is long enough for
// the tile `budget`; gives (tile side, count).
std::pair<std::uint64_t, std::uint64_t> split_side(std::uint64_t side_length, std::uint64_t budget,
                                                   std::uint64_t overlap, double threshold) {
    std::uint64_t tile = side_length, count = 1;
    // A side slightly over budget stays whole: with a budget of 512 and threshold 1.3, cutting
    // starts at 666 pixels.
    if (static_cast<double>(budget) * threshold <= static_cast<double>(side_length)) {
        // At least 1, so an overlap as large as the budget cannot cause a division by zero.
        const std::uint64_t step = std::max<std::uint64_t>(minus(budget, overlap), 1);
        const std::uint64_t span = minus(side_length, overlap);
        // Rounds up. Side 1080, budget 512 and overlap 16 give step 496, span 1064 and 3 tiles.
        const std::uint64_t n = (span + step - 1) / step;
        if (n >= 2) {
            // Neighbours share the overlap, so the tiles together must cover the side plus n - 1
            // overlaps: (1080 + 32) / 3 is about 371.
            tile = saturating_u64(
                static_cast<double>(side_length + (n - 1) * overlap) / static_cast<double>(n) + 0.5);
            count = n;
        }
    }
    return {tile, count};
}

float stride(std::uint64_t side_length, std::uint64_t tile, std::uint64_t count) {
    // A single tile has no neighbour, and count - 1 would be zero. Strides can be fractional:
    // (1080 - 371) / 2 = 354.5.
    if (count < 2) return 0.0f;
    return (static_cast<float>(side_length) - static_cast<float>(tile)) / static_cast<float>(count - 1);
}

}  // namespace

engine::TileGrid plan_tiles_for_area(std::uint64_t width, std::uint64_t height, std::uint64_t scale,
                                     std::uint64_t max_area, std::uint64_t overlap, std::uint64_t div) {
    // The side of a square tile of the allowed area; 262144 gives 512 before rounding.
    const std::uint64_t side = round_up(saturating_u64(std::floor(std::sqrt(static_cast<double>(max_area)))), div);
    auto [tile_h, rows] = split_side(height, side, overlap, 1.3);
    tile_h = round_up(tile_h, div);
    // Spends what the height left over: 262144 / 371 allows a width of 706.
    std::uint64_t budget = tile_h == 0 ? width : max_area / tile_h;
    budget = round_up(budget, div);
    auto [tile_w, cols] = split_side(width, budget, overlap, 1.1);
    // Rounding up after the count is fixed can only enlarge the tiles, so neighbours overlap more
    // and no gap opens.
    tile_w = round_up(tile_w, div);

    engine::TileGrid grid;
    grid.width = width;
    grid.height = height;
    grid.tile_w = tile_w;
    grid.tile_h = tile_h;
    grid.cols = cols;
    grid.rows = rows;
    grid.scale = scale;
    grid.stride_x = stride(width, tile_w, cols);
    grid.stride_y = stride(height, tile_h, rows);
    return grid;
}

engine::TileGrid plan_default_tiles(std::uint64_t width, std::uint64_t height, std::uint64_t scale,
                                    std::uint64_t overlap) {
    constexpr std::uint64_t kWholeFrameOutputPixels = 2560ull * 1440ull;
    // A tile's activations grow with its output size: 1024 output pixels a side keeps a heavy x4
    // model near 0.8 GB (a 384-pixel x4 tile took 1.8 GB, too much next to 1080p x4 frames).
    constexpr std::uint64_t kTileOutputSide = 1024;
    // The zero test must come first because the scale is a divisor. At scale 2 the limit is 921600
    // input pixels, so 1280x720 just fits in one tile and 1920x1080 is cut.
    if (scale == 0 || width * height <= kWholeFrameOutputPixels / scale / scale) {
        return engine::TileGrid{width, height, width, height, 1, 1, scale, 0.0f, 0.0f};
    }
    // Scale 4 gives 256; above scale 16 the floor of 64 takes over.
    const std::uint64_t tile = std::max<std::uint64_t>(kTileOutputSide / scale, 64);
    return engine::plan_tile_grid(width, height, engine::even_tile_side(width, tile),
                                  engine::even_tile_side(height, tile), overlap, scale);
}

}  // namespace qrv::cli

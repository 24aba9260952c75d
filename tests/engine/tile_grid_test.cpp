/*
 * Checks how a frame is cut into overlapping tiles, mostly against exact expected numbers.
 * plan_tile_grid turns frame size, tile size, overlap and scale into counts and strides;
 * list_tiles expands that plan into rectangles, which two helpers reduce to the start positions
 * along one axis. Tiles are spread evenly over the frame, so the real overlap can exceed the
 * requested one while the last tile still ends on the frame edge. choose_tile_size is tested for
 * the tile dimensions it picks from a model name, a limit and the frame.
 */
#include "engine/tile_grid.h"

#include <gtest/gtest.h>

namespace qrv::engine {
namespace {

// Keeping only row 0 gives one entry per column. The entries stay in list_tiles order, so
// comparing them also checks that columns run left to right.
std::vector<std::uint64_t> column_origins(const TileGrid& grid) {
    std::vector<std::uint64_t> xs;
    for (const auto& t : list_tiles(grid)) if (t.row == 0) xs.push_back(t.x);
    return xs;
}
std::vector<std::uint64_t> row_origins(const TileGrid& grid) {
    std::vector<std::uint64_t> ys;
    for (const auto& t : list_tiles(grid)) if (t.col == 0) ys.push_back(t.y);
    return ys;
}

TEST(PlanTileGrid, MatchesTheWorkedExamples) {
    // The largest step is 288 - 16 = 272. Across, (1920 - 288) / 272 = 6 steps, so 7 columns;
    // down, 792 / 272 rounds up to 3 steps, so 4 rows with a stride of 792 / 3 = 264.
    const TileGrid hd = plan_tile_grid(1920, 1080, 288, 288, 16, 4);
    EXPECT_EQ(hd.cols, 7u);
    EXPECT_EQ(hd.rows, 4u);
    EXPECT_EQ(hd.stride_x, 272.0f);
    EXPECT_EQ(hd.stride_y, 264.0f);
    EXPECT_EQ(hd.scale, 4u);
    EXPECT_EQ(column_origins(hd), (std::vector<std::uint64_t>{0, 272, 544, 816, 1088, 1360, 1632}));
    EXPECT_EQ(row_origins(hd), (std::vector<std::uint64_t>{0, 264, 528, 792}));
    const auto tiles = list_tiles(hd);
    ASSERT_EQ(tiles.size(), 28u);
    for (const auto& t : tiles) {
        EXPECT_EQ(t.w, 288u);
        EXPECT_EQ(t.h, 288u);
    }
    // Tiles are listed row by row: index 9 is 1 * 7 + 2, so column 2 of row 1.
    EXPECT_EQ(tiles[9], (TileRect{544, 264, 288, 288, 2, 1}));

    const TileGrid uhd = plan_tile_grid(3840, 2160, 288, 288, 16, 4);
    EXPECT_EQ(uhd.cols, 15u);
    EXPECT_EQ(uhd.rows, 8u);
    EXPECT_FLOAT_EQ(uhd.stride_x, 253.71428f);
    const auto xs = column_origins(uhd);
    // Each origin is i * 3552 / 14 rounded down: 507.43 gives 507 and 1014.86 gives 1014, so
    // neighbouring gaps differ by a pixel.
    EXPECT_EQ(std::vector<std::uint64_t>(xs.begin(), xs.begin() + 5),
              (std::vector<std::uint64_t>{0, 253, 507, 761, 1014}));
    EXPECT_EQ(xs.back(), 3552u);

    // 11 x stride would truncate to 1773; the fraction form lands on the edge.
    const TileGrid wide = plan_tile_grid(1966, 192, 192, 192, 16, 2);
    EXPECT_EQ(wide.cols, 12u);
    EXPECT_EQ(column_origins(wide).back(), 1774u);
}

TEST(PlanTileGrid, HandlesSmallFramesAndLargeOverlaps) {
    // stored_tile is the tile side kept in the grid, cut down to the frame when the frame is
    // smaller. A stride of 0 goes with a single tile.
    struct Case { std::uint64_t size, tile, overlap, count, stored_tile; float stride; };
    const Case cases[] = {
        {100, 288, 16, 1, 100, 0.0f},   // smaller than the tile: one tile covering the axis
        {288, 288, 16, 1, 288, 0.0f},   // exactly the tile
        {289, 288, 16, 2, 288, 1.0f},
        {40, 10, 10, 31, 10, 1.0f},     // overlap equal to the tile: step 1, size - tile + 1 tiles
        {40, 10, 25, 31, 10, 1.0f},     // overlap above the tile: the same
        {101, 100, 16, 2, 100, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const TileGrid grid = plan_tile_grid(c.size, c.size, c.tile, c.tile, c.overlap, 2);
        EXPECT_EQ(grid.cols, c.count);
        EXPECT_EQ(grid.rows, c.count);
        EXPECT_EQ(grid.tile_w, c.stored_tile);
        EXPECT_EQ(grid.stride_x, c.stride);
        const auto tiles = list_tiles(grid);
        // Stops here on a wrong count, since back() on an empty list would be undefined.
        ASSERT_EQ(tiles.size(), c.count * c.count);
        EXPECT_EQ(tiles.back().x + tiles.back().w, c.size);  // the last tile ends on the far edge
        for (const auto& t : tiles) EXPECT_EQ(t.w, c.stored_tile);
    }
}

TEST(ChooseTileSize, AppliesTheWholeFrameRuleAndEvenClamp) {
    struct Case {
        const char* model;
        std::uint64_t limit;
        bool forced;
        std::uint64_t width, height, scale;
        std::pair<std::uint64_t, std::uint64_t> expected;
    };
    // Without the whole-frame rule, each side is the smaller of limit and frame, rounded down to
    // even and never below 2: min(288, 101) = 101 gives 100, and a limit of 0 gives 2. The rule
    // depends on the exact model name and on the output size: 1920 x 1080 passes at scale 2 but
    // not at scale 4.
    const Case cases[] = {
        {"anime-fast", 288, false, 1920, 1080, 2, {1920, 1080}},  // exactly 3840 x 2160 output
        {"anime-fast", 288, false, 1920, 1080, 4, {288, 288}},
        {"web-video", 288, false, 640, 360, 4, {640, 360}},
        {"web-video", 256, true, 640, 360, 2, {256, 256}},        // forced wins over the rule
        {"anime-fast", 288, false, 1920, 1081, 2, {288, 288}},    // odd height: no whole frame
        {"anime-fast", 2000, false, 1920, 1081, 2, {1920, 1080}},
        {"fgnet", 288, false, 640, 360, 2, {288, 288}},
        {"web-video2", 288, false, 640, 360, 2, {288, 288}},
        {"esrgan", 0, true, 640, 360, 2, {2, 2}},
        {"esrgan", 1, true, 640, 360, 2, {2, 2}},
        {"esrgan", 301, false, 640, 360, 2, {300, 300}},
        {"esrgan", 288, false, 101, 360, 2, {100, 288}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.limit));
        EXPECT_EQ(choose_tile_size(c.model, c.limit, c.forced, c.width, c.height, c.scale), c.expected);
    }
    // A 101-pixel frame with tile 100: two columns, at 0 and 1.
    const TileGrid grid = plan_tile_grid(101, 50, 100, 50, 16, 2);
    EXPECT_EQ(column_origins(grid), (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace qrv::engine

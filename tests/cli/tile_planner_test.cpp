/*
 * Checks the tile grids of plan_tiles_for_area and plan_default_tiles against tables of worked
 * results, both with an overlap of 16. The first takes an area limit and a divisor for the tile
 * sides; the second takes the scale and decides the tile size from it. Frame and tile sides are in
 * input pixels, so the scale matters where a limit is set in output pixels.
 */
#include "cli/tile_planner.h"

#include <gtest/gtest.h>

namespace qrv::cli {
namespace {

TEST(PlanTilesForArea, WorkedExamples) {
    struct Case {
        std::uint64_t w, h, max_area, div;
        std::uint64_t tile_w, tile_h, cols, rows;
        float stride_x, stride_y;
    };
    // In the first row three 651-wide tiles cover 1920 with a stride of (1920 - 651) / 2 = 634.5,
    // so the last one ends exactly at the frame's edge and neighbours share 16.5 pixels. The area
    // 651 * 371 = 241521 stays under 262144. A div of 8 raises the sides to 656 and 376, the next
    // multiples of 8. An axis with one tile has stride 0.
    const Case cases[] = {
        {1920, 1080, 262144, 1, 651, 371, 3, 3, 634.5f, 354.5f},
        {1920, 1080, 262144, 8, 656, 376, 3, 3, 632.0f, 352.0f},
        {1920, 1080, 1000000, 1, 651, 1080, 3, 1, 634.5f, 0.0f},
        {3840, 2160, 262144, 64, 576, 448, 7, 5, 544.0f, 428.0f},
        {640, 360, 262144, 1, 640, 360, 1, 1, 0.0f, 0.0f},
        {1920, 1080, 0, 1, 17, 17, 1904, 1064, 1.0f, 1.0f},   // no area: tiles of overlap + 1
        {640, 360, 262144, 64, 640, 384, 1, 1, 0.0f, 0.0f},   // rounding may exceed the frame
        {640, 360, 262144, 0, 640, 360, 1, 1, 0.0f, 0.0f},    // div 0 = no rounding
        {10, 10, 262144, 1, 10, 10, 1, 1, 0.0f, 0.0f},        // side not above the overlap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " area " + std::to_string(c.max_area) +
                     " div " + std::to_string(c.div));
        // The 2 is the scale, which is handed through to the grid, and the 16 is the overlap.
        const auto g = plan_tiles_for_area(c.w, c.h, 2, c.max_area, 16, c.div);
        EXPECT_EQ(g.tile_w, c.tile_w);
        EXPECT_EQ(g.tile_h, c.tile_h);
        EXPECT_EQ(g.cols, c.cols);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_FLOAT_EQ(g.stride_x, c.stride_x);
        EXPECT_FLOAT_EQ(g.stride_y, c.stride_y);
        EXPECT_EQ(g.scale, 2u);
    }
}

TEST(PlanDefaultTiles, WholeFrameUpTo2560x1440OutputPixelsThenTilesOf1024OutputPixels) {
    struct Case {
        std::uint64_t w, h, scale, tile_w, tile_h, cols, rows;
    };
    // 656x368 at scale 4 gives 2624x1472, just over the whole-frame limit, so it is split into
    // tiles of 1024 / 4 = 256. At scale 3, 1024 / 3 = 341 is lowered to the even 340. A height of
    // 201 gets tiles of 200, and the one line left over needs a second row.
    const Case cases[] = {
        {640, 360, 4, 640, 360, 1, 1},     // 2560x1440 exactly
        {1280, 720, 2, 1280, 720, 1, 1},
        {641, 361, 1, 641, 361, 1, 1},     // odd sides stay whole
        {656, 368, 4, 256, 256, 3, 2},
        {1920, 1080, 4, 256, 256, 8, 5},   // 1024 output pixels a side
        {1920, 1080, 2, 512, 512, 4, 3},
        {1200, 1000, 3, 340, 340, 4, 4},
        {3000, 201, 4, 256, 200, 13, 2},    // tile sides even, clamped to the frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " x" + std::to_string(c.scale));
        const auto g = plan_default_tiles(c.w, c.h, c.scale, 16);
        EXPECT_EQ(g.width, c.w);
        EXPECT_EQ(g.height, c.h);
        EXPECT_EQ(g.tile_w, c.tile_w);
        EXPECT_EQ(g.tile_h, c.tile_h);
        EXPECT_EQ(g.cols, c.cols);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.scale, c.scale);
    }
}

}  // namespace
}  // namespace qrv::cli

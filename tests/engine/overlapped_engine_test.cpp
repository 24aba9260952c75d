/*
 * Upscales whole frames through grids of overlapping tiles and compares the result with a
 * reference computed directly. A test plans a grid, opens a session for that grid's tile size, and
 * passes both with a frame to upscale_overlapped or to upscale_overlapped_into, which works in
 * buffers owned by the caller. A grid of one tile takes a shorter path without blending, so it is
 * tested beside the tiled one. The remaining tests cover sharing tiles between sessions,
 * cancelling, and input that must be refused with an exact message.
 */
#include "engine/overlapped_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/frame_conversion.h"
#include "engine/image.h"
#include "engine/parallel_chunks.h"
#include "engine/tile_jobs.h"
#include "engine_test_support.h"
#include "fixtures.h"

namespace qrv::engine {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Uses the engine's own conversion, so comparing bytes shows whether tiny float differences would
// be visible in the final frame.
std::vector<std::uint8_t> to_bytes(const Image& frame) {
    std::vector<std::uint8_t> bytes(frame.values().size());
    floats_to_bytes_parallel(bytes, kMinChunkValues, frame.values());
    return bytes;
}

// Opens a generated model for one tile size and hands back the first session. The load messages
// are captured and dropped to keep the test output short.
InferenceSession open_model(const std::string& name, std::uint64_t tile_w, std::uint64_t tile_h) {
    CaptureStderr();
    auto sessions = open_tiled_sessions(qrv::test::make_test_model(name), ExecutionProvider::Cpu, tile_w, tile_h);
    (void)GetCapturedStderr();
    if (!sessions) ADD_FAILURE() << sessions.error().message;
    return std::move(sessions->front());
}

// The nearest-neighbour model must give the nearest-neighbour upscale of the whole frame through
// any grid: tiles, overlaps and feathered blending change nothing.
TEST(UpscaleOverlapped, NearestModelReproducesNearestUpscaleThroughAnyGrid) {
    struct Case {
        const char* name;
        std::uint64_t width, height, tile_w, tile_h, overlap, scale;
        std::uint64_t cols, rows;
    };
    // Tiles advance by tile size minus overlap: in "2-D" the step across is 16 - 4 = 12, so the 32
    // pixels beyond the first tile need 3 more, giving 4 columns. In "overlap above tile" the
    // counts 8 and 6 match a step of 1 pixel, so an overlap of 8 on a tile of 6 must still move
    // forward.
    const Case cases[] = {
        {"one tile", 24, 16, 24, 16, 16, 2, 1, 1},
        {"one row", 61, 16, 20, 16, 6, 2, 4, 1},
        {"one column", 16, 53, 16, 14, 4, 2, 1, 5},
        {"2-D", 48, 40, 16, 12, 4, 4, 4, 5},
        {"odd sizes", 37, 23, 10, 8, 3, 2, 5, 4},
        {"odd sizes x4", 29, 19, 12, 10, 5, 4, 4, 3},
        {"overlap above tile", 13, 11, 6, 6, 8, 2, 8, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [tile_w, tile_h] = std::pair{c.tile_w, c.tile_h};
        const TileGrid grid = plan_tile_grid(c.width, c.height, tile_w, tile_h, c.overlap, c.scale);
        ASSERT_EQ(grid.cols, c.cols);
        ASSERT_EQ(grid.rows, c.rows);
        std::vector<InferenceSession> sessions;
        // The session is opened with the tile size stored in the grid, since that is the size the
        // tiles are cut to.
        sessions.push_back(open_model("upscale_nearest_x" + std::to_string(c.scale), grid.tile_w, grid.tile_h));
        const auto frame = test::pattern_floats(c.width, c.height);
        auto out = upscale_overlapped(frame, grid, sessions);
        ASSERT_TRUE(out) << out.error().message;
        const auto expected = test::nearest_upscale(frame, c.scale);
        ASSERT_EQ(out->width(), expected.width());
        ASSERT_EQ(out->height(), expected.height());
        // Where tiles overlap, values are weighted, added and divided again, which can cost the
        // last bits; hence a tolerance here.
        for (std::size_t i = 0; i < expected.values().size(); ++i) {
            ASSERT_NEAR(out->values()[i], expected.values()[i], 1e-6f) << i;
        }
        EXPECT_EQ(to_bytes(*out), to_bytes(expected));
        // Each tile is one model run, none skipped or repeated.
        EXPECT_EQ(sessions[0].runs, c.cols * c.rows);
    }
}

TEST(UpscaleOverlapped, ASingleTileIsTheModelOutputExactly) {
    std::vector<InferenceSession> sessions;
    sessions.push_back(open_model("upscale_nearest_x2", 20, 14));
    const auto frame = test::pattern_floats(20, 14, 3);
    auto out = upscale_overlapped(frame, plan_tile_grid(20, 14, 20, 14, 16, 2), sessions);
    ASSERT_TRUE(out) << out.error().message;
    // With one tile nothing is blended, so the comparison is exact, unlike the tiled test above.
    EXPECT_EQ(*out, test::nearest_upscale(frame, 2));
}

// The whole-frame tile skips blending and normalising: its values must be the model's own, bit
// for bit, also for fractional and out-of-range ones, and the blend buffers stay untouched.
TEST(UpscaleOverlapped, AWholeFrameTileSkipsTheBlendWithTheSameValues) {
    const std::uint64_t w = 36, h = 22, s = 4;
    std::vector<InferenceSession> sessions;
    sessions.push_back(open_model("upscale_linear_x4", w, h));
    const auto frame = test::pattern_floats(w, h, 7);
    const TileGrid grid = plan_tile_grid(w, h, w, h, 16, s);
    OverlapScratch scratch;
    Image out;
    ASSERT_TRUE(upscale_overlapped_into(frame, grid, sessions, scratch, out));
    // The scratch starts out empty, so weights that are still empty prove that the blend path was
    // not entered.
    EXPECT_TRUE(scratch.weights.empty());

    // What blending the one tile with weight 1 and normalising gives.
    auto raw = run_model(sessions[0], planar_tile_input(frame, list_tiles(grid)[0]), w, h);
    ASSERT_TRUE(raw) << raw.error().message;
    // 36 * 4 by 22 * 4 is 144 x 88 = 12672 output pixels.
    const std::size_t pixels = w * s * h * s;
    ASSERT_EQ(raw->size(), 3 * pixels);
    Image accumulator(w * s, h * s);
    std::vector<float> weights(pixels, 0.0f);
    for (std::size_t p = 0; p < pixels; ++p) {
        // The model output is planar and the image interleaved: colour 1 of pixel 2 moves from
        // index 12672 + 2 = 12674 to index 3 * 2 + 1 = 7.
        for (std::size_t k = 0; k < 3; ++k) accumulator.mutable_values()[3 * p + k] += (*raw)[k * pixels + p] * 1.0f;
        weights[p] += 1.0f;
    }
    const Image blended = normalize_blend(accumulator, weights);
    ASSERT_EQ(out, blended);
    EXPECT_EQ(to_bytes(out), to_bytes(blended));
    const auto [low, high] = std::minmax_element(out.values().begin(), out.values().end());
    EXPECT_LT(*low, 0.0f);  // the stand-in really leaves 0..1
    EXPECT_GT(*high, 1.0f);
}

// Frame after frame the same buffers serve: no reallocation, and the values of a fresh call.
TEST(UpscaleOverlapped, ReusedBuffersGiveTheValuesOfAFreshCall) {
    const std::uint64_t w = 41, h = 27;
    const TileGrid tiled = plan_tile_grid(w, h, 16, 12, 6, 4);
    const TileGrid whole = plan_tile_grid(w, h, w, h, 6, 4);
    std::vector<InferenceSession> tile_sessions, whole_sessions;
    tile_sessions.push_back(open_model("upscale_linear_x4", 16, 12));
    whole_sessions.push_back(open_model("upscale_linear_x4", w, h));
    // Both paths are run: the tiled grid uses the weights, and for the whole-frame grid their
    // pointer simply has to stay the same.
    for (const auto* grid : {&tiled, &whole}) {
        auto& sessions = grid == &tiled ? tile_sessions : whole_sessions;
        // Scratch and output live outside the seed loop so that one set of buffers serves three
        // different frames.
        OverlapScratch scratch;
        Image out;
        const float* first_data = nullptr;
        const float* first_weights = nullptr;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(seed);
            const auto frame = test::pattern_floats(w, h, seed);
            ASSERT_TRUE(upscale_overlapped_into(frame, *grid, sessions, scratch, out));
            // This call has no buffers passed in, so values left over from the previous seed would
            // show up as a difference.
            auto fresh = upscale_overlapped(frame, *grid, sessions);
            ASSERT_TRUE(fresh) << fresh.error().message;
            EXPECT_EQ(out, *fresh);
            // The first frame sizes the buffers; from the second on, a changed address would mean
            // a new allocation.
            if (seed == 1) {
                first_data = out.values().data();
                first_weights = scratch.weights.data();
            }
            EXPECT_EQ(out.values().data(), first_data);
            EXPECT_EQ(scratch.weights.data(), first_weights);
        }
    }
}

TEST(UpscaleOverlapped, TwoSessionsGiveTheSameFrameAsOne) {
    const TileGrid grid = plan_tile_grid(50, 34, 12, 12, 4, 2);
    const auto frame = test::pattern_floats(50, 34, 5);
    std::vector<InferenceSession> one;
    one.push_back(open_model("upscale_nearest_x2", 12, 12));
    std::vector<InferenceSession> two;
    two.push_back(open_model("upscale_nearest_x2", 12, 12));
    two.push_back(open_model("upscale_nearest_x2", 12, 12));
    auto a = upscale_overlapped(frame, grid, one);
    auto b = upscale_overlapped(frame, grid, two);
    ASSERT_TRUE(a && b);
    // Equality is exact, so the result may not depend on which session ran a tile or on the order
    // in which tiles finished.
    EXPECT_EQ(*a, *b);
    // Only the sum is checked: how the tiles are divided between the two sessions is left open.
    EXPECT_EQ(two[0].runs + two[1].runs, grid.cols * grid.rows);
}

// A cancel between tiles ends the frame after the tile running: the model runs no further tile.
TEST(UpscaleOverlapped, ACancelBetweenTilesStopsTheFrame) {
    const TileGrid grid = plan_tile_grid(48, 40, 12, 10, 4, 2);
    // Ensures that plenty of tiles remain after the fifth, so that stopping early can be told from
    // finishing.
    ASSERT_GT(grid.cols * grid.rows, 12u);
    std::vector<InferenceSession> sessions;
    sessions.push_back(open_model("upscale_nearest_x2", grid.tile_w, grid.tile_h));
    const auto frame = test::pattern_floats(48, 40);
    TileControl control;
    std::uint64_t ran = 0;
    // The callback holds its own copy of control.cancel, so cancelling a copy must reach the run
    // that was given the original.
    control.after_tile = [&, flag = control.cancel] {
        if (++ran == 5) flag.cancel();
    };
    OverlapScratch scratch;
    Image out;
    auto done = upscale_overlapped_into(frame, grid, sessions, scratch, out, control);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Cancelled");
    // The callback runs after a tile, so the fifth is complete when the cancel is set and a sixth
    // must not start.
    EXPECT_EQ(sessions[0].runs, 5u);

    // The whole-frame tile is one run: a cancel before it runs nothing.
    const TileGrid whole = plan_tile_grid(20, 14, 20, 14, 16, 2);
    std::vector<InferenceSession> whole_sessions;
    whole_sessions.push_back(open_model("upscale_nearest_x2", 20, 14));
    TileControl cancelled;
    cancelled.cancel.cancel();
    auto none = upscale_overlapped_into(test::pattern_floats(20, 14), whole, whole_sessions, scratch, out, cancelled);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Cancelled");
    // The single-tile path has no gap between tiles, so the flag has to be looked at before the
    // model is started.
    EXPECT_EQ(whole_sessions[0].runs, 0u);
}

TEST(UpscaleOverlapped, RejectsWhatWouldReadPastABuffer) {
    const auto frame = test::pattern_floats(24, 16);
    std::vector<InferenceSession> x2;
    x2.push_back(open_model("upscale_nearest_x2", 12, 8));
    std::vector<InferenceSession> x4;
    x4.push_back(open_model("upscale_nearest_x4", 12, 8));
    std::vector<InferenceSession> integers;
    integers.push_back(open_model("output_int64", 12, 8));
    const TileGrid grid_x2 = plan_tile_grid(24, 16, 12, 8, 4, 2);
    const TileGrid grid_x4 = plan_tile_grid(24, 16, 12, 8, 4, 4);
    std::vector<InferenceSession> whole_x2;
    whole_x2.push_back(open_model("upscale_nearest_x2", 24, 16));
    std::vector<InferenceSession> whole_integers;
    whole_integers.push_back(open_model("output_int64", 24, 16));
    // This grid expects x4 output but is paired below with an x2 session, so the size check is
    // also tested on the path without blending.
    const TileGrid whole_x4 = plan_tile_grid(24, 16, 24, 16, 4, 4);

    // The span only views the session vectors declared above, so several cases can share a session
    // without moving it.
    struct Case { const char* name; std::span<InferenceSession> sessions; TileGrid grid; std::string message; };
    // Planning accepts a tile width of 0; the error is expected from the upscale call.
    TileGrid zero_tile = plan_tile_grid(24, 16, 0, 8, 4, 2);
    TileGrid other_size = plan_tile_grid(26, 16, 12, 8, 4, 2);
    TileGrid zero_scale = grid_x2;
    // Changed after planning, so the scale is the only thing wrong with this grid.
    zero_scale.scale = 0;
    // The counts are three colours times the upscaled tile: 12 x 8 at x2 is 24 x 16 x 3 = 1152, at
    // x4 it is 48 x 32 x 3 = 4608. The messages put the height before the width. An output that is
    // too long is refused just like one that is too short.
    const Case cases[] = {
        {"short output", x2, grid_x4, "model output of tile 0 has 1152 values, expected 4608 (3 x 32 x 48)"},
        {"long output", x4, grid_x2, "model output of tile 0 has 4608 values, expected 1152 (3 x 16 x 24)"},
        {"non-float output", integers, grid_x2, "model output output is not a float tensor"},
        {"short output, whole frame", whole_x2, whole_x4,
         "model output of tile 0 has 4608 values, expected 18432 (3 x 64 x 96)"},
        {"non-float output, whole frame", whole_integers, whole_x4, "model output output is not a float tensor"},
        {"tile 0", x2, zero_tile, "tile size must be at least 1 pixel"},
        {"grid for another size", x2, other_size, "tile grid was planned for 26x16, the frame is 24x16"},
        {"scale 0", x2, zero_scale, "model scale must be at least 1"},
        {"no sessions", {}, grid_x2, "overlapped needs an inference function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = upscale_overlapped(frame, c.grid, c.sessions);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, c.message);
    }
}

}  // namespace
}  // namespace qrv::engine

/*
 * Exercises recurrent upscaling, where each output depends on the current frame, the previous
 * frame and the previous output. The first tests check the packing of one tile and the bilinear
 * resize; the resize then supplies the expected feedback for whole sequences run through small
 * test models. RecurrentState carries the previous input and output from one call to the next, so
 * the frames of a sequence must be passed in order. The remaining tests check that a failed or
 * cancelled frame leaves this state untouched, and that arguments which do not fit are refused
 * before the session runs.
 */
#include "engine/recurrent_engine.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "fixtures.h"

namespace qrv::engine {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Opens a generated test model on the CPU and moves the first session out of the returned list.
// What opening writes to stderr is captured and dropped.
InferenceSession open_model(const std::string& name) {
    CaptureStderr();
    auto sessions = open_recurrent_session(qrv::test::make_test_model(name), ExecutionProvider::Cpu);
    (void)GetCapturedStderr();
    if (!sessions) ADD_FAILURE() << sessions.error().message;
    return std::move(sessions->front());
}

// The sizes are asserted first because the loop indexes the actual values by the expected count. A
// fatal failure here ends only this helper, not the test that called it.
void expect_near(const Image& actual_image, const Image& expected_image, float tolerance) {
    ASSERT_EQ(actual_image.width(), expected_image.width());
    ASSERT_EQ(actual_image.height(), expected_image.height());
    const std::vector<float>& actual = actual_image.values();
    const std::vector<float>& expected = expected_image.values();
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << i;
}

TEST(RecurrentTileInput, PacksCurrentPreviousAndTheOutputBlock) {
    // 3 x 2 frame, s = 2, T = 4: C = 18 and the tile is padded by repeating its last row and column.
    const std::uint64_t width = 3, height = 2, s = 2, T = 4, C = 18;
    const auto current = test::pattern_floats(width, height, 1);
    const auto previous = test::pattern_floats(width, height, 2);
    const auto previous_output = test::pattern_floats(width * s, height * s, 3);
    const TileRect tile{0, 0, 3, 2, 0, 0};
    const auto input = recurrent_tile_input(current, previous, previous_output, s, T, tile);
    // The 16 tile pixels have 18 channels each: 3 from the current frame, 3 from the previous one
    // and 3 * 2 * 2 from the output block, 288 floats in all.
    ASSERT_EQ(input.size(), T * T * C);
    for (std::uint64_t r = 0; r < T; ++r) {
        for (std::uint64_t c = 0; c < T; ++c) {
            // Clamping to the last row 1 and the last column 2 gives the expected padding: tile
            // pixel (3, 3) must repeat frame pixel (1, 2).
            const std::uint64_t sy = std::min<std::uint64_t>(r, 1), sx = std::min<std::uint64_t>(c, 2);
            const float* px = input.data() + (r * T + c) * C;
            for (std::uint64_t k = 0; k < 3; ++k) {
                EXPECT_EQ(px[k], current.values()[(sy * width + sx) * 3 + k]);
                EXPECT_EQ(px[3 + k], previous.values()[(sy * width + sx) * 3 + k]);
            }
            // Channels 6..17: output pixels (0,0), (0,1), (1,0), (1,1) of the block, RGB each.
            for (std::uint64_t dy = 0; dy < 2; ++dy) {
                for (std::uint64_t dx = 0; dx < 2; ++dx) {
                    for (std::uint64_t k = 0; k < 3; ++k) {
                        // For frame pixel (1, 2) with dy = 1 and dx = 0, channels 12 to 14 must
                        // hold output row 3, column 4, which starts at (3 * 6 + 4) * 3 = 66.
                        EXPECT_EQ(px[6 + 3 * (dy * 2 + dx) + k],
                                  previous_output.values()[((sy * 2 + dy) * width * s + sx * 2 + dx) * 3 + k]);
                    }
                }
            }
        }
    }
}

TEST(ResizeBilinear, ExtrapolatesAtTheStartAndClampsAtTheEnd) {
    // Rows of constant value: row 0 is 1.0, row 1 is 3.0.
    const Image source(2, 2, {1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3});
    // The fill of -1 occurs nowhere in the source, so a value left unwritten would show.
    Image destination(8, 8, -1.0f);
    resize_bilinear(source, destination);
    // With pixel centres at half coordinates, output row 0 lies at 0.5 * 2 / 8 - 0.5 = -0.375 in
    // the source. The line through both rows is continued to that point, giving 1.375 - 1.125 =
    // 0.25 and not a clamped 1.0.
    EXPECT_FLOAT_EQ(destination.values()[0], 1.375f * 1.0f - 0.375f * 3.0f);
    // Output row 7 lies at 7.5 / 4 - 0.5 = 1.375, beyond the last source row. Clamping gives 3.0,
    // where extrapolation would give 3.75.
    EXPECT_FLOAT_EQ(destination.values()[7 * 8 * 3], 3.0f);
    EXPECT_FLOAT_EQ(destination.values()[7 * 8 * 3 + 7 * 3 + 2], 3.0f);
    // An empty destination is left alone; an empty source gives zeros.
    Image empty(0, 1);
    resize_bilinear(source, empty);
    EXPECT_EQ(empty, Image(0, 1));
    // The starting value of 5 shows that the zeros are really written and not just left over.
    Image zeroed(1, 1, 5.0f);
    resize_bilinear(Image(), zeroed);
    EXPECT_EQ(zeroed, Image(1, 1, 0.0f));
    // A same-size resize copies.
    const auto frame = test::pattern_floats(5, 4);
    Image copy(5, 4);
    resize_bilinear(frame, copy);
    expect_near(copy, frame, 1e-6f);
}

// One tiling setup. The tile value serves as both width and height of a tile and is also the side
// passed to the model.
struct Sequence {
    std::uint64_t width, height, scale, tile, overlap;
};

std::vector<Image> frames_of(const Sequence& seq, int count) {
    std::vector<Image> frames;
    // The pattern argument changes with the index, 10, 11, 12, so that taking the wrong frame of a
    // sequence can be noticed.
    for (int i = 0; i < count; ++i) frames.push_back(test::pattern_floats(seq.width, seq.height, 10 + i));
    return frames;
}

TEST(UpscaleRecurrent, StandInsComeOutExactThroughTheTiles) {
    const Sequence sequences[] = {
        {70, 40, 2, 32, 16},  // 4 x 2 tiles of the job's overlap
        {37, 29, 2, 16, 5},   // odd sizes
        {30, 22, 4, 12, 4},
        {10, 6, 2, 16, 16},   // smaller than T: one padded tile
    };
    for (const auto& seq : sequences) {
        SCOPED_TRACE(std::to_string(seq.width) + "x" + std::to_string(seq.height) + " x" + std::to_string(seq.scale));
        // The scale is part of the test model's name, so the suffix has to match the scale the
        // grid is planned with.
        const std::string suffix = "_x" + std::to_string(seq.scale);
        const TileGrid grid = plan_tile_grid(seq.width, seq.height, seq.tile, seq.tile, seq.overlap, seq.scale);
        const auto frames = frames_of(seq, 3);
        const std::uint64_t out_w = seq.width * seq.scale, out_h = seq.height * seq.scale;
        // The first frame has no earlier output, so the enlarged first frame takes its place. The
        // feedback model returns the previous output: frame 0 gives this seed, which is stored and
        // returned again for frames 1 and 2.
        Image seed(out_w, out_h);
        resize_bilinear(frames[0], seed);

        struct Model { std::string name; std::function<Image(int)> expected; };
        // Each model passes one of the three inputs through, so its result can be computed without
        // inference. For the previous-frame model, frames 0, 1 and 2 expect inputs 0, 0 and 1, as
        // the first frame counts as its own predecessor.
        const Model models[] = {
            {"recurrent_current", [&](int i) { return test::nearest_upscale(frames[i], seq.scale); }},
            {"recurrent_previous", [&](int i) { return test::nearest_upscale(frames[i == 0 ? 0 : i - 1], seq.scale); }},
            {"recurrent_feedback", [&](int) { return seed; }},
        };
        for (const auto& model : models) {
            SCOPED_TRACE(model.name);
            // A new session and a new state for each model make the run count start at zero and
            // the sequence start at its first frame.
            InferenceSession session = open_model(model.name + suffix);
            RecurrentState state;
            for (int i = 0; i < 3; ++i) {
                auto out = upscale_next_recurrent(state, frames[i], seq.scale, seq.tile, grid, session);
                ASSERT_TRUE(out) << out.error().message;
                expect_near(*out, model.expected(i), 1e-5f);
                EXPECT_EQ(state.previous_input, frames[i]);
                // The comparison is exact: the state must hold the finished frame just as it was
                // returned, since the next call feeds it back.
                EXPECT_EQ(state.previous_output, *out);
            }
            // One run per tile and frame. The 4 x 2 grid gives 24 runs, the single padded tile
            // gives 3.
            EXPECT_EQ(session.runs, 3 * grid.cols * grid.rows);
        }
    }
}

TEST(UpscaleRecurrent, AFailedFrameLeavesTheStateAsItWas) {
    const Sequence seq{40, 24, 2, 16, 4};
    const TileGrid grid = plan_tile_grid(seq.width, seq.height, seq.tile, seq.tile, seq.overlap, seq.scale);
    const auto frames = frames_of(seq, 2);
    InferenceSession good = open_model("recurrent_current_x2");
    InferenceSession fixed_32 = open_model("recurrent_current_x2_t32");  // refuses 16 x 16 tiles
    InferenceSession short_output = open_model("recurrent_short_x2");
    RecurrentState state;
    // A successful frame comes first so that the state holds real images; against a fresh state, a
    // wrongly changed previous frame would be harder to tell from a correct one.
    ASSERT_TRUE(upscale_next_recurrent(state, frames[0], 2, 16, grid, good));
    const RecurrentState before = state;

    // Both failing calls use the same state with no reset between them, so the second also relies
    // on the first having changed nothing.
    auto refused = upscale_next_recurrent(state, frames[1], 2, 16, grid, fixed_32);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message.empty());
    auto too_short = upscale_next_recurrent(state, frames[1], 2, 16, grid, short_output);
    ASSERT_FALSE(too_short);
    // A 16 x 16 tile at scale 2 must yield 32 * 32 * 3 = 3072 values; the count is checked before
    // the tile is used.
    EXPECT_EQ(too_short.error().message, "model output of tile 0 has 48 values, expected 3072 (32 x 32 x 3)");
    EXPECT_EQ(state.previous_input, before.previous_input);
    EXPECT_EQ(state.previous_output, before.previous_output);
    // A failure must not turn the sequence back to its first frame.
    EXPECT_FALSE(state.first_frame);
}

TEST(UpscaleRecurrent, ACancelBetweenTilesStopsTheFrameAndKeepsTheState) {
    const Sequence seq{40, 24, 2, 16, 4};
    const TileGrid grid = plan_tile_grid(seq.width, seq.height, seq.tile, seq.tile, seq.overlap, seq.scale);
    // The cancel comes after the third tile, so there must be at least a fourth one left to skip.
    ASSERT_GT(grid.cols * grid.rows, 3u);
    const auto frames = frames_of(seq, 2);
    InferenceSession session = open_model("recurrent_current_x2");
    RecurrentState state;
    Image out;
    ASSERT_TRUE(upscale_next_recurrent_into(state, frames[0], 2, 16, grid, session, out));
    const RecurrentState before = state;
    // The run count of a session grows across frames, so the second frame is measured from here.
    const std::uint64_t first_frame_runs = session.runs;

    TileControl control;
    std::uint64_t ran = 0;
    // The callback holds a copy of the cancel flag. Cancelling the copy has to be visible through
    // control.cancel, so copies of the flag share their state.
    control.after_tile = [&, flag = control.cancel] {
        if (++ran == 3) flag.cancel();
    };
    auto done = upscale_next_recurrent_into(state, frames[1], 2, 16, grid, session, out, control);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Cancelled");
    // Exactly three more runs: the flag is looked at before the next tile starts, and the tile
    // that was already running is completed.
    EXPECT_EQ(session.runs, first_frame_runs + 3);
    // Only the state has to survive. The cancelled call was also given the output image, whose
    // contents are not checked.
    EXPECT_EQ(state.previous_input, before.previous_input);
    EXPECT_EQ(state.previous_output, before.previous_output);
}

TEST(UpscaleRecurrent, RejectsBuffersAndGridsThatDoNotFit) {
    const std::uint64_t width = 20, height = 12;
    InferenceSession session = open_model("recurrent_current_x2");
    const auto frame = test::pattern_floats(width, height);
    const Image big(width * 2, height * 2);
    // The first is one column too narrow for a previous frame; the second has the right output
    // height but only the input width.
    const Image narrower(width - 1, height), small_output(width, height * 2);
    BlendScratch scratch;
    struct Case {
        const char* name;
        TileGrid grid;
        std::uint64_t tile;
        // The rows share the images declared above through pointers, so those images must outlive
        // the table.
        const Image* previous;
        const Image* previous_output;
        std::string message;
    };
    // A grid that matches the frame, tile side 8 and scale 2. Each row below departs from a
    // fitting call in one respect, so its message shows which check refused it.
    const TileGrid fits = plan_tile_grid(width, height, 8, 8, 4, 2);
    const Case cases[] = {
        {"tiles larger than T", plan_tile_grid(width, height, 16, 12, 4, 2), 8, &frame, &big,
         "tiles of the grid are larger than the model's tile side 8"},
        {"T of 0", fits, 0, &frame, &big, "tile size must be at least 1 pixel"},
        {"previous frame of another size", fits, 8, &narrower, &big, "previous frame is 19x12, expected 20x12"},
        {"previous output of another size", fits, 8, &frame, &small_output, "previous output is 20x24, expected 40x24"},
        {"grid for another size", plan_tile_grid(width + 1, height, 8, 8, 4, 2), 8, &frame, &big,
         "tile grid was planned for 21x12, the frame is 20x12"},
        {"scale differs", plan_tile_grid(width, height, 8, 8, 4, 4), 8, &frame, &big,
         "model scale does not match the tile grid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This overload-free entry takes the previous images directly instead of a state, which
        // lets the test pass sizes that do not match.
        auto out = upscale_frame_recurrent(frame, *c.previous, *c.previous_output, 2, c.tile, c.grid, session, scratch);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, c.message);
    }
    // The session is shared by all cases, so a zero count at the end shows that each refusal came
    // before the first tile was run.
    EXPECT_EQ(session.runs, 0u);
}

}  // namespace
}  // namespace qrv::engine

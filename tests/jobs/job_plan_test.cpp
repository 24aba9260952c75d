/*
 * Checks the arithmetic that plans a job: reading the source's frame rate, working out the output
 * rate and frame count, bounding that rate, and choosing quality and progress steps. The functions
 * are called with plain values and touch no files. The output rate is computed first and then
 * handed on, to the frame count in one test and to the bounds check in another.
 */
#include "jobs/job_plan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qrv::jobs {
namespace {

TEST(ParseFrameRate, Table) {
    struct Case {
        const char* text;
        double fps;
    };
    // Text that is only partly readable still gives a rate: without a slash it is 30, an
    // unreadable numerator counts as 30 (30/2 is 15), and an unreadable denominator counts as 1.
    const Case cases[] = {{"30000/1001", 30000.0 / 1001}, {"25/1", 25}, {"25", 30}, {"x/2", 15}, {"24/x", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(parse_frame_rate(c.text), c.fps);
    }
    // A zero on either side of the slash must end as a rate that is_usable_rate turns down.
    EXPECT_FALSE(is_usable_rate(parse_frame_rate("0/0")));
    EXPECT_FALSE(is_usable_rate(parse_frame_rate("30/0")));
    EXPECT_FALSE(is_usable_rate(parse_frame_rate("0/1")));
    EXPECT_TRUE(is_usable_rate(parse_frame_rate("30/1")));
}

TEST(OutputRate, InterpolationAndSlowMotion) {
    struct Case {
        std::optional<engine::InterpolationOptions> request;
        double ratio;
        bool slow;
        std::uint64_t expected;  // from 10 source frames
        const char* rate_text;
    };
    // The ratio is source frames per output frame: 30 to 60 fps is 0.5, so 10 frames become 20. A
    // factor of 4 without a target rate is slow motion: 40 frames at the source's own rate text.
    // For 23.976, 10 / 1.2513 is 7.99, rounded to 8.
    const Case cases[] = {
        {std::nullopt, 1.0, false, 10, "30/1"},
        {engine::InterpolationOptions{std::nullopt, 1}, 1.0, false, 10, "30/1"},
        {engine::InterpolationOptions{60.0, 1}, 0.5, false, 20, "60"},
        {engine::InterpolationOptions{std::nullopt, 4}, 0.25, true, 40, "30/1"},
        {engine::InterpolationOptions{23.976, 1}, 30 / 23.976, false, 8, "23.976"},
    };
    for (const auto& c : cases) {
        const auto rate = output_rate(30.0, c.request);
        EXPECT_NEAR(rate.ratio, c.ratio, 1e-12);
        EXPECT_EQ(rate.slow_motion, c.slow);
        EXPECT_EQ(expected_output_frames(10, rate.ratio), c.expected);
        EXPECT_EQ(encoder_rate_text(c.request, "30/1"), c.rate_text);
    }
}

TEST(CheckOutputRate, BoundsTheFramesPerSourceFrame) {
    struct Case {
        double fps;
        std::optional<engine::InterpolationOptions> request;
        const char* error;  // "" when the plan is allowed
    };
    // The target rate times the slow-motion factor is compared with the source rate: 240 * 32 is
    // 7680, which is 1024 times 7.5 and still allowed, but 1097 times 7. Zero and negative rates
    // get a message of their own.
    const Case cases[] = {
        {30.0, std::nullopt, ""},
        {24.0, engine::InterpolationOptions{240.0, 32}, ""},  // 320 per source frame
        {7.5, engine::InterpolationOptions{240.0, 32}, ""},   // 1024 exactly
        {7.0, engine::InterpolationOptions{240.0, 32},
         "The output frame rate (7680 fps) is 1097 times the source's (7 fps): at most 1024 output frames per source "
         "frame"},
        {0.001, engine::InterpolationOptions{60.0, 1},
         "The output frame rate (60 fps) is 60000 times the source's (0.001 fps): at most 1024 output frames per "
         "source frame"},
        {30.0, engine::InterpolationOptions{-1.0, 1}, "Unsupported output frame rate"},
        {30.0, engine::InterpolationOptions{0.0, 1}, "Unsupported output frame rate"},
    };
    for (const auto& c : cases) {
        const Status checked = check_output_rate(output_rate(c.fps, c.request), c.fps);
        EXPECT_EQ(checked ? "" : checked.error().message, c.error) << c.fps;
    }
}

TEST(QualityLevelAndCadence, Tables) {
    EXPECT_EQ(quality_level("medium"), 70u);
    EXPECT_EQ(quality_level("low"), 60u);
    EXPECT_EQ(quality_level("high"), 80u);
    EXPECT_EQ(quality_level("HIGH"), 80u);
    std::vector<std::uint64_t> reported;
    for (std::uint64_t n = 0; n <= 16; ++n) if (is_progress_frame(n)) reported.push_back(n);
    // Progress is reported for the first frame and then at multiples of five; frame 0 is not
    // reported.
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{1, 5, 10, 15}));
}

}  // namespace
}  // namespace qrv::jobs

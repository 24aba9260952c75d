/*
 * Checks the arithmetic that is settled before frames are interpolated: reading the settings from
 * JSON, choosing how far to reduce frames for flow, padding the model size, and placing output
 * frames between source frames. The tests are tables of inputs and expected results, with cases on
 * both sides of each limit and inputs that must fall back to a default or to an empty result.
 */
#include "engine/interpolation_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qrv::engine {
namespace {

TEST(ParseInterpolation, ReadsOnlyTheDocumentedForms) {
    struct Case {
        const char* json;
        bool on;
        std::optional<double> rate;
        std::uint32_t slow;
    };
    // A number must arrive as a string: 60 and 8 without quotes are ignored. An unusable rate
    // becomes no rate and an unusable slow motion becomes 1, while interpolation stays on.
    // 4294967295 is the largest 32-bit value and is kept; one more does not fit and gives 1.
    const Case cases[] = {
        {R"({"on": true, "frameRate": "60", "slowMotion": "4"})", true, 60.0, 4},
        {R"({"on": true, "frameRate": "original", "slowMotion": "none"})", true, std::nullopt, 1},
        {R"({"on": "true"})", false, std::nullopt, 1},
        {R"({"on": true, "frameRate": 60})", true, std::nullopt, 1},
        {R"({"on": true, "frameRate": "23.976"})", true, 23.976, 1},
        {R"({"on": true, "frameRate": "+30"})", true, 30.0, 1},
        {R"({"on": true, "frameRate": " 30"})", true, std::nullopt, 1},
        {R"({"on": true, "slowMotion": "+2"})", true, std::nullopt, 2},
        {R"({"on": true, "slowMotion": "-2"})", true, std::nullopt, 1},
        {R"({"on": true, "slowMotion": ""})", true, std::nullopt, 1},
        {R"({"on": true, "slowMotion": "+"})", true, std::nullopt, 1},
        {R"({"on": true, "slowMotion": "-"})", true, std::nullopt, 1},
        {R"({"on": true, "slowMotion": "4294967295"})", true, std::nullopt, 4294967295u},
        {R"({"on": true, "slowMotion": "4294967296"})", true, std::nullopt, 1},
        {R"({"on": true, "slowMotion": 8})", true, std::nullopt, 1},
        {R"({"on": false, "frameRate": "60"})", false, std::nullopt, 1},
        {R"({"frameRate": "60"})", false, std::nullopt, 1},
        {R"([true])", false, std::nullopt, 1},
        {R"(null)", false, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto got = parse_interpolation(Json::parse(c.json));
        ASSERT_EQ(got.has_value(), c.on);
        // When interpolation is off there is no plan to compare, so the other columns of that row
        // are not used.
        if (!got) continue;
        EXPECT_EQ(got->target_rate, c.rate);
        EXPECT_EQ(got->slow_motion, c.slow);
    }
}

TEST(FlowScale, FollowsThePixelCount) {
    // The factor changes exactly at 960 x 540 = 518400 and 2560 x 1440 = 3686400 pixels, and each
    // limit belongs to the larger factor.
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {0, 1}, {518'399, 1}, {518'400, 2}, {3'686'399, 2}, {3'686'400, 4}, {3840ull * 2160, 4}};
    for (const auto& [n, d] : cases) EXPECT_EQ(flow_scale(n), d) << n;
}

TEST(PaddedModelSize, RoundsToMultiplesOf64) {
    struct Case {
        std::uint64_t w, h;
        bool flow;
        std::uint64_t pw, ph;
    };
    // With flow on, the size is divided by the flow factor before rounding up: 1920 x 1080 is
    // halved to 960 x 540, and 540 rises to 576. Without flow 1280 x 720 only rounds up, to 1280 x
    // 768. A side of 0 still gives 64.
    const Case cases[] = {
        {1920, 1080, true, 960, 576}, {3840, 2160, true, 960, 576}, {960, 540, true, 512, 320},
        {1280, 720, false, 1280, 768}, {100, 70, true, 128, 128},   {0, 0, false, 64, 64},
        {1, 1, true, 64, 64},
    };
    for (const auto& c : cases) {
        const auto got = padded_model_size(c.w, c.h, c.flow);
        EXPECT_EQ(got.width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(got.height, c.ph) << c.w << "x" << c.h;
    }
}

TEST(IntervalTimeSteps, PlacesOutputFramesOnTheSourceTimeline) {
    struct Case {
        double ratio;
        std::uint64_t interval;
        std::vector<float> steps;
    };
    // Output frame k lies at k * ratio on the source timeline, and interval n takes those from n
    // up to but not including n + 1. At ratio 0.8, frame 2 lies at 1.6 and gives step 0.6 in
    // interval 1; frame 5 lies at 4.0 and opens interval 4. A ratio of 2 leaves interval 1 empty.
    const Case cases[] = {
        {1.0, 0, {0.0f}},       {1.0, 7, {0.0f}},       {0.5, 0, {0.0f, 0.5f}}, {0.5, 3, {0.0f, 0.5f}},
        {2.0, 0, {0.0f}},       {2.0, 1, {}},           {2.0, 2, {0.0f}},       {0.8, 0, {0.0f, 0.8f}},
        {0.8, 1, {0.6f}},       {0.8, 2, {0.4f}},       {0.8, 3, {0.2f}},       {0.8, 4, {0.0f, 0.8f}},
        {0.25, 1, {0.0f, 0.25f, 0.5f, 0.75f}},
        {0.0, 0, {}}, {-1.0, 0, {}}, {std::numeric_limits<double>::infinity(), 0, {}},
        {std::numeric_limits<double>::quiet_NaN(), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " interval " << c.interval);
        const auto got = interval_time_steps(c.interval, c.ratio);
        ASSERT_EQ(got.size(), c.steps.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.steps[k], 1e-5);
        // Rounding can leave a step a hair above 0 where a source frame is meant, so steps must be
        // exactly 0 or clearly larger.
        for (const float t : got) EXPECT_TRUE(t == 0.0f || t > 1e-6f);
    }
}

}  // namespace
}  // namespace qrv::engine

#include "engine/interpolator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/flow_warp.h"
#include "engine/interpolation_plan.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace qrv::engine {
namespace {

// The flow stand-in's cut outputs: a constant flow per plane and mask logits 4 x (red0 - red1).
constexpr std::array<float, 4> kFlow = {1.5f, -0.5f, -2.0f, 0.75f};
constexpr float kMaskGain = 4.0f;

Image pattern(std::uint64_t w, std::uint64_t h, float phase) {
    Image image(w, h);
    const std::span<float> f = image.mutable_values();
    for (std::uint64_t i = 0; i < f.size(); ++i) f[i] = 0.5f + 0.45f * std::sin(0.37f * static_cast<float>(i) + phase);
    return image;
}

Interpolator open_cpu(const std::string& model, std::uint64_t w, std::uint64_t h) {
    auto interp = open_interpolator(test::make_test_model(model), ExecutionProvider::Cpu, w, h);
    EXPECT_TRUE(interp.has_value()) << (interp ? "" : interp.error().message);
    return std::move(*interp);
}

// What the flow path must give for frames below 960 x 540 (no reduction).
std::vector<float> flow_reference(const Image& f0, const Image& f1) {
    const std::uint64_t w = f0.width(), h = f0.height();
    std::vector<float> out(w * h * 3);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
            const auto a = sample_clamped(f0, fx + kFlow[0], fy + kFlow[1]);
            const auto b = sample_clamped(f1, fx + kFlow[2], fy + kFlow[3]);
            const float m = kMaskGain * (f0.values()[(y * w + x) * 3] - f1.values()[(y * w + x) * 3]);
            const float wt = 1.0f / (std::exp(-m) + 1.0f);
            for (int k = 0; k < 3; ++k) out[(y * w + x) * 3 + k] = a[k] * wt + b[k] * (1 - wt);
        }
    }
    return out;
}

void expect_near_all(const Image& image, const std::vector<float>& want, float tolerance) {
    const std::vector<float>& got = image.values();
    ASSERT_EQ(got.size(), want.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!(std::abs(got[i] - want[i]) <= tolerance) && bad++ < 5) ADD_FAILURE() << i << ": " << got[i] << " vs " << want[i];
    }
}

TEST(Interpolator, DirectPathIsTheModelOutputWithoutPadding) {
    for (const char* model : {"interp_linear", "interp_flow_nomask"}) {
        SCOPED_TRACE(model);
        const std::uint64_t w = 100, h = 70;  // padded to 128 x 128 with zeros
        auto interp = open_cpu(model, w, h);
        EXPECT_FALSE(interp.flow_path());
        const auto f0 = pattern(w, h, 0), f1 = pattern(w, h, 1);
        for (const float t : {0.25f, 0.5f, 0.8f}) {
            const auto got = interpolate_pair(interp, {f0, 0}, {f1, 1}, t);
            ASSERT_TRUE(got.has_value()) << got.error().message;
            std::vector<float> want(f0.values().size());
            for (std::size_t i = 0; i < want.size(); ++i) want[i] = f0.values()[i] * (1.0f - t) + f1.values()[i] * t;
            expect_near_all(*got, want, 1e-6f);
        }
        EXPECT_EQ(interp.session()->runs, 3u);
    }
}

TEST(Interpolator, EndsAndStillFramesRunNoModel) {
    const std::uint64_t w = 16, h = 8;
    auto interp = open_cpu("interp_linear", w, h);
    const auto f0 = pattern(w, h, 0), f1 = pattern(w, h, 1);
    struct Case {
        float t;
        bool same;
        const Image* expected;
    };
    const Case cases[] = {{0.000005f, false, &f0}, {0.999995f, false, &f1}, {0.0f, false, &f0}, {0.5f, true, &f0}};
    for (const auto& c : cases) {
        const auto got = interpolate_pair(interp, {f0, 0}, {c.same ? f0 : f1, 1}, c.t);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, *c.expected) << c.t;
    }
    EXPECT_EQ(interp.session()->runs, 0u);
    // NaN never counts as equal: such frames go to the model.
    auto nan = f0;
    nan.mutable_values()[0] = NAN;
    ASSERT_TRUE(interpolate_pair(interp, {nan, 0}, {nan, 1}, 0.5f).has_value());
    EXPECT_EQ(interp.session()->runs, 1u);
}

TEST(Interpolator, FlowPathWarpsFullFramesAlongTheCutOutputs) {
    const std::uint64_t w = 40, h = 30;
    auto interp = open_cpu("interp_flow", w, h);
    EXPECT_TRUE(interp.flow_path());
    const auto f0 = pattern(w, h, 0), f1 = pattern(w, h, 2);
    const auto got = interpolate_pair(interp, {f0, 0}, {f1, 1}, 0.5f);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    expect_near_all(*got, flow_reference(f0, f1), 1e-5f);
}

TEST(Interpolator, ReducedFlowIsScaledUpForLargeFrames) {
    // 960 x 540 is reduced by 2 (model at 512 x 320). With a constant red channel per frame the
    // mask is constant, so the result is a plain warp by twice the model's flow.
    const std::uint64_t w = 960, h = 540;
    auto interp = open_cpu("interp_flow", w, h);
    ASSERT_TRUE(interp.flow_path());
    auto f0 = pattern(w, h, 0), f1 = pattern(w, h, 1);
    for (std::uint64_t p = 0; p < w * h; ++p) {
        f0.mutable_values()[p * 3] = 0.7f;
        f1.mutable_values()[p * 3] = 0.2f;
    }
    const auto got = interpolate_pair(interp, {f0, 0}, {f1, 1}, 0.5f);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    const float wt = 1.0f / (std::exp(-kMaskGain * 0.5f) + 1.0f);
    std::vector<float> want(w * h * 3);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
            const auto a = sample_clamped(f0, fx + 2 * kFlow[0], fy + 2 * kFlow[1]);
            const auto b = sample_clamped(f1, fx + 2 * kFlow[2], fy + 2 * kFlow[3]);
            for (int k = 0; k < 3; ++k) want[(y * w + x) * 3 + k] = a[k] * wt + b[k] * (1 - wt);
        }
    }
    expect_near_all(*got, want, 1e-5f);
}

TEST(Interpolator, ReducedFramesAreCachedByStreamPosition) {
    // Two different frames that agree at every value a sparse fingerprint would sample (every
    // 6th of 1536): keyed by such a hash they would share one reduced frame and the mask of the
    // pair would be 0 everywhere: a cross-fade instead of motion.
    const std::uint64_t w = 32, h = 16;
    Image a(w, h, 0.2f), b(w, h, 0.2f);
    for (std::size_t i = 0; i < b.values().size(); ++i) {
        if (i % 6 != 0) b.mutable_values()[i] = 0.8f;
    }
    auto interp = open_cpu("interp_flow", w, h);
    const auto got = interpolate_pair(interp, {a, 0}, {b, 1}, 0.5f);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    expect_near_all(*got, flow_reference(a, b), 1e-5f);

    // The next pair finds frame 1 in the cache by its position and reduces frame 2 afresh.
    const auto c = pattern(w, h, 3);
    const auto next = interpolate_pair(interp, {b, 1}, {c, 2}, 0.5f);
    ASSERT_TRUE(next.has_value());
    expect_near_all(*next, flow_reference(b, c), 1e-5f);

    const auto pad = padded_model_size(w, h, true);
    const auto reduced_a = reduce_for_flow(interp, {a, 7}, 1, pad.width, pad.height);
    const auto reduced_b = reduce_for_flow(interp, {b, 8}, 1, pad.width, pad.height);
    EXPECT_NE(reduced_a, reduced_b);
    // Same position, same padded size: the cached reduction (a frame never changes within a job).
    EXPECT_EQ(reduce_for_flow(interp, {c, 7}, 1, pad.width, pad.height), reduced_a);
}

TEST(Interpolator, ShortOutputsAndFramesOfTwoSizesAreErrors) {
    const std::uint64_t w = 24, h = 20;
    const auto f0 = pattern(w, h, 0), f1 = pattern(w, h, 1);
    struct Case {
        const char* model;
        const char* text;
    };
    const Case cases[] = {{"interp_short", "interpolation model output holds 192 values, expected 12288"},
                          {"interp_flow_short", "interpolation model flow output holds 256 values, expected 16384"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto interp = open_cpu(c.model, w, h);
        const auto got = interpolate_pair(interp, {f0, 0}, {f1, 1}, 0.5f);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.text);
    }
    auto interp = open_cpu("interp_linear", w, h);
    const auto got = interpolate_pair(interp, {f0, 0}, {pattern(w, h - 1, 1), 1}, 0.5f);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "second frame is 24x19, expected 24x20");
}

TEST(Interpolator, UnreadableModelNamesThePath) {
    test::TempDir dir;
    const auto missing = dir.path() / "flow.onnx";
    const auto got = open_interpolator(missing, ExecutionProvider::Cpu, 16, 16);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message.rfind(missing.string() + ": ", 0), 0u) << got.error().message;
}

TEST(Interpolator, NonCpuRequestOpensWithFixedSize) {
    // On this platform the automatic request ends on the CPU inside the session's own fallback.
    const std::uint64_t w = 40, h = 30;
    auto interp = open_interpolator(test::make_test_model("interp_flow"), ExecutionProvider::DirectML, w, h);
    ASSERT_TRUE(interp.has_value()) << interp.error().message;
    const auto f0 = pattern(w, h, 0), f1 = pattern(w, h, 2);
    const auto got = interpolate_pair(*interp, {f0, 0}, {f1, 1}, 0.5f);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    expect_near_all(*got, flow_reference(f0, f1), 1e-5f);
}

}  // namespace
}  // namespace qrv::engine

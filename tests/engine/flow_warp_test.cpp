/*
 * Checks the work done around the interpolation model: laying frames out as padded planes, at full
 * or reduced size, and building the in-between frame from a grid of flow and mask values.
 * warp_blend_parallel samples each input frame at a position moved by that frame's own two flow
 * planes, then mixes the two samples by the sigmoid of the mask. Channel 0 of the test frames is
 * usually linear in x and y, so bilinear sampling has an exact expected value.
 */
#include "engine/flow_warp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qrv::engine {
namespace {

// W x H frame whose channel 0 is `f(x, y)`, channel 1 is 0.5 and channel 2 is y / 10.
template <typename F>
Image make_frame(std::uint64_t w, std::uint64_t h, F f) {
    Image image(w, h);
    const std::span<float> frame = image.mutable_values();
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            frame[(y * w + x) * 3] = f(static_cast<float>(x), static_cast<float>(y));
            frame[(y * w + x) * 3 + 1] = 0.5f;
            frame[(y * w + x) * 3 + 2] = static_cast<float>(y) / 10;
        }
    }
    return image;
}

TEST(ToPlanarPadded, PlanesWithZeroPadding) {
    const Image frame(2, 1, {1, 2, 3, 4, 5, 6});
    const auto planar = to_planar_padded(frame, 3, 2);
    // The pixels (1, 2, 3) and (4, 5, 6) become three planes of 3 x 2, each with one filled row:
    // 1, 4, 0 and then zeros.
    const std::vector<float> expected = {1, 4, 0, 0, 0, 0, 2, 5, 0, 0, 0, 0, 3, 6, 0, 0, 0, 0};
    EXPECT_EQ(planar, expected);
}

TEST(ReducePlanarPadded, BlockMeansWithEdgeRepeat) {
    // Channel 0 holds 0 to 8 row by row. With blocks of 2 the third row and column have no partner
    // and are repeated.
    const auto frame = make_frame(3, 3, [](float x, float y) { return y * 3 + x; });
    const auto r = reduce_planar_padded(frame, 2, 4, 4);
    const auto at = [&](int i, int j) { return r[i * 4 + j]; };
    EXPECT_FLOAT_EQ(at(0, 0), 2.0f);   // (0 + 1 + 3 + 4) / 4
    EXPECT_FLOAT_EQ(at(0, 1), 3.5f);   // columns 2, 2 (clamped)
    EXPECT_FLOAT_EQ(at(1, 0), 6.5f);   // rows 2, 2
    EXPECT_FLOAT_EQ(at(1, 1), 8.0f);
    EXPECT_FLOAT_EQ(at(3, 3), 8.0f);   // padding repeats the last block
    EXPECT_FLOAT_EQ(at(0, 3), 3.5f);
    // Planes are 4 x 4 = 16 values, so index 16 + 5 is row 1, column 1 of channel 1.
    EXPECT_FLOAT_EQ(r[16 + 5], 0.5f);  // channel 1
    // Scale 1 is a copy with edge padding.
    const auto copy = reduce_planar_padded(frame, 1, 4, 4);
    EXPECT_FLOAT_EQ(copy[1 * 4 + 2], 5.0f);
    EXPECT_FLOAT_EQ(copy[3 * 4 + 3], 8.0f);
}

TEST(SampleClamped, BilinearInsideNearestEdgeOutside) {
    const auto frame = make_frame(4, 3, [](float x, float y) { return x + 10 * y; });
    struct Case {
        float x, y, value;
    };
    // Coordinates are clamped to 0..3 and 0..2 before sampling: (9, 1) reads 3 + 10 = 13 and
    // (2.25, 9) reads 2.25 + 20. NaN lands on pixel (0, 0), and (3, 2) is the last pixel, with no
    // neighbour to mix in.
    const Case cases[] = {{1.5f, 1.0f, 11.5f}, {-5, -5, 0}, {9, 1, 13}, {2.25f, 9, 22.25f}, {NAN, NAN, 0}, {3, 2, 23}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(sample_clamped(frame, c.x, c.y)[0], c.value) << c.x << "," << c.y;
}

// Owns the values that a FlowField only views, so it has to outlive the call that uses them.
struct Grid {
    std::vector<float> flow, mask;
    std::uint64_t pw, ph;
};
Grid constant_grid(std::uint64_t pw, std::uint64_t ph, std::array<float, 4> flow, float mask) {
    Grid g{std::vector<float>(4 * pw * ph), std::vector<float>(pw * ph, mask), pw, ph};
    // Planes 0 and 1 are the x and y flow of the first frame, planes 2 and 3 those of the second.
    for (std::uint64_t k = 0; k < 4; ++k) std::fill_n(g.flow.begin() + k * pw * ph, pw * ph, flow[k]);
    return g;
}

TEST(WarpBlendParallel, MaskMixesAndFlowMovesEachFrame) {
    const std::uint64_t w = 9, h = 7;
    const auto first = make_frame(w, h, [](float x, float y) { return x + 10 * y; });
    const auto second = make_frame(w, h, [](float x, float y) { return 100 + x + 10 * y; });
    struct Case {
        const char* what;
        std::uint32_t scale;
        std::array<float, 4> flow;
        float mask;
        float (*expected)(float x, float y);
    };
    // Mask 0 has sigmoid 0.5, hence the mean 50 + x + 10 y; +40 and -40 leave practically only the
    // first or the second frame. A flow of 1 reads the source at x + 1. At scale 2 a flow of 0.5
    // means one full pixel, and a flow of (-100, 100) at scale 4 ends at pixel (0, 6), whose value
    // is 60.
    const Case cases[] = {
        {"even mix", 1, {0, 0, 0, 0}, 0.0f, [](float x, float y) { return 50 + x + 10 * y; }},
        {"first frame shifted right by 1", 1, {1, 0, 0, 0}, 40.0f,
         [](float x, float y) { return std::min(x + 1, 8.0f) + 10 * y; }},
        {"second frame moved up, clamped", 1, {0, 0, 0.5f, -3}, -40.0f,
         [](float x, float y) { return 100 + std::min(x + 0.5f, 8.0f) + 10 * std::max(y - 3, 0.0f); }},
        {"reduced grid multiplies the flow", 2, {0.5f, 0.25f, 0, 0}, 40.0f,
         [](float x, float y) { return std::min(x + 1, 8.0f) + 10 * std::min(y + 0.5f, 6.0f); }},
        {"flow far outside takes the edge", 4, {-100, 100, 0, 0}, 40.0f, [](float, float) { return 60.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The grid may be larger than the frame needs; the plane stride is still 64, not the
        // frame's width.
        const auto g = constant_grid(64, 64, c.flow, c.mask);
        // No expected value is negative, so a pixel left unwritten would show as -1.
        Image result(w, h, -1.0f);
        ASSERT_TRUE(warp_blend_parallel(result, {g.flow, g.mask, 64, 64, c.scale}, first, second));
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                EXPECT_NEAR(result.values()[(y * w + x) * 3], c.expected(x, y), 1e-3) << x << "," << y;
            }
        }
    }
}

TEST(WarpBlendParallel, UpsamplesTheMaskWithHalfPixelCentres) {
    const std::uint64_t w = 12, h = 5, pw = 64, ph = 64;
    // Ones mixed with zeros give the first frame's weight directly as the output.
    const Image ones(w, h, 1.0f), zeros(w, h, 0.0f);
    Grid g = constant_grid(pw, ph, {0, 0, 0, 0}, 0);
    for (std::uint64_t i = 0; i < ph; ++i) {
        // Every mask value is its own column number, so the output reveals which column position
        // was sampled.
        for (std::uint64_t j = 0; j < pw; ++j) g.mask[i * pw + j] = static_cast<float>(j);
    }
    // Starts empty: the call itself gives the result the size of the frames.
    Image result;
    ASSERT_TRUE(warp_blend_parallel(result, {g.flow, g.mask, pw, ph, 2}, ones, zeros));
    for (std::uint64_t x = 0; x < w; ++x) {
        // Pixel centres sit at x + 0.5. At scale 2, x = 3 samples column 3.5 / 2 - 0.5 = 1.25, and
        // x = 0 would give -0.25, which is clamped to 0.
        const float sx = std::max((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f);
        EXPECT_NEAR(result.values()[(2 * w + x) * 3 + 1], 1.0f / (std::exp(-sx) + 1.0f), 1e-5) << x;
    }
}

TEST(WarpBlendParallel, ShortInputsAreErrorsNotReads) {
    const std::uint64_t w = 4, h = 4;
    const Image frame(w, h, 0.5f), narrower(w - 1, h, 0.5f), empty;
    const auto g = constant_grid(64, 64, {0, 0, 0, 0}, 0);
    struct Case {
        const char* what;
        FlowField field;
        const Image* first;
    };
    const std::span<const float> flow = g.flow;
    const std::span<const float> mask = g.mask;
    // Each case breaks one condition. The 3 x 1 grid has buffers of the right length for itself (4
    // * 3 = 12 and 3), but cannot cover a 4 x 4 frame at scale 1.
    const Case cases[] = {
        {"flow one value short", {flow.first(flow.size() - 1), mask, 64, 64, 1}, &frame},
        {"mask one value short", {flow, mask.first(mask.size() - 1), 64, 64, 1}, &frame},
        {"grid smaller than the frame", {flow.first(12), mask.first(3), 3, 1, 1}, &frame},
        {"frames of two sizes", {flow, mask, 64, 64, 1}, &narrower},
        {"empty frames", {flow, mask, 64, 64, 1}, &empty},
        {"empty grid", {flow, mask, 0, 64, 2}, &frame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Size and fill differ from anything a successful call would leave, so both a resize and a
        // write before the checks would be noticed.
        Image result(2, 2, 7.0f);
        const auto status = warp_blend_parallel(result, c.field, *c.first, frame);
        EXPECT_FALSE(status.has_value());
        EXPECT_EQ(result, Image(2, 2, 7.0f));  // untouched
    }
}

}  // namespace
}  // namespace qrv::engine

/*
 * Checks the steps around the face model on hand-made data, without running a model. Synthetic
 * outputs go through decoding, overlapping boxes through suppression, and a tiny image through the
 * affine warp. The expected values are small enough to work out by hand.
 */
#include "engine/face_detector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qrv::engine {
namespace {

FaceBox box(float x, float y, float w, float h, float score) {
    FaceBox f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.score = score;
    return f;
}

// Outputs for one stride with every anchor at score 0 except `anchor`.
void add_stride(std::vector<NamedOutput>& outputs, int stride, std::uint64_t n, std::uint64_t anchor, float cls,
                float obj) {
    const auto s = std::to_string(stride);
    // Objectness starts at 1 and class score at 0, so an untouched anchor scores 0 through its
    // class value alone.
    std::vector<float> c(n, 0.0f), o(n, 1.0f), b(4 * n, 0.0f), k(10 * n, 0.0f);
    c[anchor] = cls;
    o[anchor] = obj;
    b[4 * anchor] = 0.5f;
    b[4 * anchor + 1] = 0.25f;
    // Sizes are stored as logarithms in units of the stride: at stride 8 these two decode to 2 * 8
    // = 16 wide and 4 * 8 = 32 high.
    b[4 * anchor + 2] = std::log(2.0f);
    b[4 * anchor + 3] = std::log(4.0f);
    for (int i = 0; i < 10; ++i) k[10 * anchor + i] = 0.1f * static_cast<float>(i);
    outputs.push_back({"cls_" + s, c});
    outputs.push_back({"obj_" + s, o});
    outputs.push_back({"bbox_" + s, b});
    outputs.push_back({"kps_" + s, k});
}

TEST(DecodeFaceDetections, DecodesStrideEightAloneWithClampedScores) {
    // 32 x 16 input: stride 8 gives a 4 x 2 grid; anchor 5 is column 1, row 1.
    std::vector<NamedOutput> outputs;
    // The class score 1.4 is clamped to 1, giving sqrt(1 * 0.36) = 0.6. Unclamped it would be
    // about 0.71.
    add_stride(outputs, 8, 8, 5, 1.4f, 0.36f);
    const auto faces = decode_face_detections(outputs, 32, 16, 0.35f);
    ASSERT_EQ(faces.size(), 1u);
    const auto& f = faces[0];
    EXPECT_NEAR(f.score, 0.6f, 1e-6);
    EXPECT_NEAR(f.w, 16.0f, 1e-4);
    EXPECT_NEAR(f.h, 32.0f, 1e-4);
    // The centre is at 12 and half the width is 8, so x is 4. In the same way y is 10 - 16 = -6: a
    // box may reach outside the image and is not clipped.
    EXPECT_NEAR(f.x, (0.5f + 1) * 8 - 8, 1e-4);
    EXPECT_NEAR(f.y, (0.25f + 1) * 8 - 16, 1e-4);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(f.landmarks[2 * k], (0.2f * k + 1) * 8, 1e-4);
        EXPECT_NEAR(f.landmarks[2 * k + 1], (0.2f * k + 0.1f + 1) * 8, 1e-4);
    }
}

TEST(DecodeFaceDetections, ShortOrMissingOutputsSkipTheirStride) {
    std::vector<NamedOutput> outputs;
    add_stride(outputs, 8, 8, 0, 1.0f, 1.0f);
    add_stride(outputs, 16, 2, 1, 1.0f, 1.0f);  // 32 x 16 at stride 16 is 2 x 1: complete
    const auto both = decode_face_detections(outputs, 32, 16, 0.5f);
    EXPECT_EQ(both.size(), 2u);
    for (std::size_t cut = 0; cut < 4; ++cut) {
        auto shortened = outputs;
        // Entries 4 to 7 are the four stride-16 outputs. Whichever is short, that stride is
        // dropped whole and the stride-8 face remains.
        shortened[4 + cut].second.pop_back();  // one value short in one stride-16 output
        EXPECT_EQ(decode_face_detections(shortened, 32, 16, 0.5f).size(), 1u) << cut;
    }
    // Clamped scores cannot exceed 1, so this threshold rejects even the perfect ones.
    EXPECT_TRUE(decode_face_detections(outputs, 32, 16, 1.01f).empty());
    EXPECT_TRUE(decode_face_detections({}, 32, 16, 0.1f).empty());
}

// The first case overlaps by 30 of a union of 100, exactly 0.3, and that already drops. Two empty
// boxes give 0 / 0, and the NaN counts as an overlap.
TEST(SuppressOverlappingFaces, DropsAtThreeTenthsAndKeepsOrderOfEqualScores) {
    struct Case {
        const char* what;
        std::vector<FaceBox> faces;
        std::vector<float> kept_x;
    };
    const Case cases[] = {
        {"IoU exactly 0.3 drops the lower score", {box(0, 0, 3, 10, 0.6f), box(0, 0, 10, 10, 0.9f)}, {0}},
        {"IoU 0.29 keeps both", {box(0, 0, 10, 10, 0.9f), box(0, 0, 2.9f, 10, 0.6f)}, {0, 0}},
        {"highest score first", {box(100, 0, 5, 5, 0.5f), box(0, 0, 5, 5, 0.9f)}, {0, 100}},
        {"equal scores keep decode order", {box(100, 0, 5, 5, 0.7f), box(0, 0, 5, 5, 0.7f)}, {100, 0}},
        {"NaN IoU drops", {box(0, 0, 0, 0, 0.9f), box(0, 0, 0, 0, 0.8f)}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto kept = suppress_overlapping_faces(c.faces);
        ASSERT_EQ(kept.size(), c.kept_x.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].x, c.kept_x[i]);
    }
    // Both boxes start at x 0, so only the width shows that the higher score survived.
    EXPECT_EQ(suppress_overlapping_faces({box(0, 0, 3, 10, 0.6f), box(0, 0, 10, 10, 0.9f)})[0].w, 10.0f);
}

TEST(WarpAffine, SamplesUpToTheLastPixelAndFillsBeyond) {
    // 3 x 2 image, value = pixel index in channel 0.
    Image image(3, 2);
    for (int i = 0; i < 6; ++i) image.mutable_values()[i * 3] = static_cast<float>(i);
    const std::array<float, 3> fill = {-1, -2, -3};
    const auto at = [&](float x, float y) {
        // The output is a single pixel at (0, 0), so only the matrix's two offsets count and the
        // source is sampled at exactly (x, y).
        const auto out = warp_affine(image, {0, 0, x, 0, 0, y}, 1, 1, fill);
        return out.values()[0];
    };
    EXPECT_EQ(at(2, 1), 5.0f);        // exactly the last column and row
    EXPECT_EQ(at(2.01f, 1), -1.0f);   // a fraction beyond
    EXPECT_EQ(at(0, -0.01f), -1.0f);
    EXPECT_NEAR(at(0.5f, 0.5f), 2.0f, 1e-6);  // mean of 0, 1, 3, 4
    // NaN must count as outside, although it is neither below the first pixel nor above the last.
    EXPECT_FALSE(sample_inside(image, NAN, 0).has_value());
    // Identity copies the image.
    EXPECT_EQ(warp_affine(image, {1, 0, 0, 0, 1, 0}, 3, 2, fill), image);
}

}  // namespace
}  // namespace qrv::engine

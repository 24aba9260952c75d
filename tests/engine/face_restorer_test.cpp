/*
 * Runs restore_faces end to end on 128 x 96 frames, with test models picked by name, and checks
 * pixels, face counts and errors. A test opens a restorer, draws a blue square as the face and
 * calls restore_faces, which edits the frame in place; a copy taken beforehand shows what changed.
 * The restorer carries its face tracks from one call to the next, so a test that needs a fresh
 * state opens its own.
 */
#include "engine/face_restorer.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace qrv::engine {
namespace {

constexpr std::uint64_t kW = 128, kH = 96;

// Grey frame with a pure blue 32 x 32 square at (left, top), which the stand-in detector reads
// as a face.
Image frame_with_square(std::uint64_t left, std::uint64_t top) {
    Image image(kW, kH, 0.5f);
    const std::span<float> f = image.mutable_values();
    // Nothing clips the square, so left may be at most 96 and top at most 64.
    for (std::uint64_t y = top; y < top + 32; ++y) {
        for (std::uint64_t x = left; x < left + 32; ++x) {
            // Rows follow each other with three interleaved channels per pixel: (32, 32) starts at
            // (32 * 128 + 32) * 3 = 12384.
            float* px = &f[(y * kW + x) * 3];
            px[0] = 0;
            px[1] = 0;
            px[2] = 1;
        }
    }
    return image;
}

FaceRestorer open(const char* detector = "face_detector_blue", const char* restorer = "face_restorer_const") {
    auto r = open_face_restorer(test::make_test_model(detector), test::make_test_model(restorer),
                                ExecutionProvider::Cpu, ExecutionProvider::Cpu);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return std::move(*r);
}

// The row stride is kW, so this reads correctly only from frames of that width.
std::array<float, 3> pixel(const Image& image, std::uint64_t x, std::uint64_t y) {
    const std::vector<float>& f = image.values();
    return {f[(y * kW + x) * 3], f[(y * kW + x) * 3 + 1], f[(y * kW + x) * 3 + 2]};
}

TEST(RestoreFaces, PastesTheRestoredFaceWithStrength) {
    struct Case {
        float strength;
        std::array<float, 3> nose;  // the frame's pixel at the face's nose afterwards
    };
    // The face is blue (0, 0, 1); the stand-in restorer paints (1, 0, 0.5).
    const Case cases[] = {{1.0f, {1, 0, 0.5f}}, {1.5f, {1, 0, 0.5f}}, {0.5f, {0.5f, 0, 0.75f}}, {0.0f, {0, 0, 1}}};
    // The result is blue * (1 - s) + restored * s. At 0.5 that gives (0.5, 0, 0.75), and 1.5 acts
    // like 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        auto restorer = open();
        auto frame = frame_with_square(32, 32);
        const auto before = frame;
        const auto count = restore_faces(restorer, frame, c.strength);
        ASSERT_TRUE(count.has_value()) << count.error().message;
        EXPECT_EQ(*count, 1u);
        // Holds for strength 0 too: the model still runs and the face still counts, though no
        // pixel changes.
        EXPECT_EQ(restorer.restorer_session().runs, 1u);
        // A cell is 8 px here: 32 + 2.0 * 8 = 48 and 32 + 2.2 * 8 = 49.6, taken as 50.
        const auto nose = pixel(frame, 48, 50);  // landmark (2.0, 2.2) cells from the square's corner
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(nose[k], c.nose[k], 1e-5) << k;
        EXPECT_EQ(pixel(frame, 0, 0), pixel(before, 0, 0));
        EXPECT_EQ(pixel(frame, 127, 95), pixel(before, 127, 95));
        if (c.strength == 0.0f) {
            EXPECT_EQ(frame, before);
        }
    }
}

TEST(RestoreFaces, TracksAcrossFramesAndCountsNothingWithoutFaces) {
    auto restorer = open();
    auto frame = frame_with_square(32, 32);
    // An error becomes 99, which can equal neither expected count, so it fails the assertion.
    ASSERT_EQ(restore_faces(restorer, frame, 1.0f).value_or(99), 1u);
    EXPECT_EQ(restorer.tracks().size(), 1u);
    // Moved by 8 of its 32 px, the square still overlaps its old place and continues the same
    // track.
    auto moved = frame_with_square(40, 32);
    ASSERT_EQ(restore_faces(restorer, moved, 1.0f).value_or(99), 1u);
    EXPECT_EQ(restorer.tracks().size(), 1u);
    Image grey(kW, kH, 0.5f);
    // A track outlives two frames without its face and is dropped on the third.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(restore_faces(restorer, grey, 1.0f).value_or(99), 0u);
    EXPECT_TRUE(restorer.tracks().empty());
    EXPECT_EQ(grey, Image(kW, kH, 0.5f));
}

TEST(RestoreFaces, FaceAtTheFrameEdgeIsRestoredInsideTheFrame) {
    auto restorer = open();
    auto frame = frame_with_square(0, 0);
    const auto count = restore_faces(restorer, frame, 1.0f);
    ASSERT_TRUE(count.has_value()) << count.error().message;
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(frame.values().size(), kW * kH * 3);
    const auto nose = pixel(frame, 16, 18);
    EXPECT_NEAR(nose[0], 1.0f, 1e-5);
}

TEST(RestoreFaces, CoincidingLandmarksSkipTheFace) {
    auto restorer = open("face_detector_blue_flat");
    auto frame = frame_with_square(32, 32);
    const auto before = frame;
    const auto count = restore_faces(restorer, frame, 1.0f);
    ASSERT_TRUE(count.has_value()) << count.error().message;
    EXPECT_EQ(*count, 0u);
    // Landmarks that coincide give no alignment, so the face is passed over before the restorer
    // model runs, and this is not an error.
    EXPECT_EQ(restorer.restorer_session().runs, 0u);
    EXPECT_EQ(frame, before);
}

TEST(RestoreFaces, BadInputsAreClearErrors) {
    auto short_restorer = open("face_detector_blue", "face_restorer_short");
    auto frame = frame_with_square(32, 32);
    const auto got = restore_faces(short_restorer, frame, 1.0f);
    ASSERT_FALSE(got.has_value());
    // The expected count is 3 x 512 x 512 = 786432; this model returns exactly half of it.
    EXPECT_EQ(got.error().message, "face restoration model output holds 393216 values, expected 786432");
}

TEST(OpenFaceRestorer, FailsWithTheFailingModelsError) {
    // The detector is valid, so the error can come only from the second model.
    const auto missing = test::fixture_dir() / "no-such-restorer.onnx";
    auto r = open_face_restorer(test::make_test_model("face_detector_blue"), missing, ExecutionProvider::Cpu,
                                ExecutionProvider::Cpu);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "File at `" + missing.string() + "` does not exist");
}

}  // namespace
}  // namespace qrv::engine

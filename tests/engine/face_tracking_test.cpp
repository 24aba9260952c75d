/*
 * Checks the geometry and bookkeeping of face restoration: the detector's input size, the matching
 * of detections to tracks, the fit of landmarks to a template and the paste back into the frame.
 * The tracker keeps its state in the vector that the caller passes, so the order of track_faces
 * calls within a test matters. A Similarity maps frame coordinates to template coordinates;
 * align_to_template computes one, inverse_matrix turns it round and paste_face uses it to place
 * the restored face.
 */
#include "engine/face_tracking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qrv::engine {
namespace {

// Five (x, y) pairs in the order eye, eye, nose, mouth corner, mouth corner; the landmarks of a
// FaceBox use the same order.
constexpr std::array<float, 10> kTemplate = {192.98138f, 239.94708f, 318.90277f, 240.1936f,  256.63416f,
                                             314.01935f, 201.26117f, 371.41043f, 313.08905f, 371.15118f};

// A 40 x 40 face at (x, y) with landmarks laid out like a face.
FaceBox face_at(float x, float y, float score) {
    FaceBox f;
    f.x = x;
    f.y = y;
    f.w = 40;
    f.h = 40;
    const float lm[10] = {12, 15, 28, 15, 20, 22, 14, 30, 26, 30};
    // Offsets are relative to the box corner, with x at even and y at odd indices: face_at(10, 10,
    // s) has landmarks[0] = 12 + 10 = 22.
    for (int k = 0; k < 10; ++k) f.landmarks[k] = lm[k] + (k % 2 == 0 ? x : y);
    f.score = score;
    return f;
}

TEST(DetectorSize, LongerSideAtMost640InMultiplesOf32) {
    struct Case {
        std::uint64_t w, h, dw, dh;
    };
    // 1920 x 1080 shrinks by 1/3 to 640 x 360, and 360 goes down to 352 = 11 * 32. Smaller frames
    // are not enlarged: 320 x 240 only loses 16 rows. 32 is the least side, even for an empty
    // frame.
    const Case cases[] = {{1920, 1080, 640, 352}, {320, 240, 320, 224}, {20, 10, 32, 32},
                          {0, 0, 32, 32},          {640, 33, 640, 32},  {1080, 1920, 352, 640}};
    for (const auto& c : cases) {
        const auto got = detector_size(c.w, c.h);
        EXPECT_EQ(got.width, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(got.height, c.dh) << c.w << "x" << c.h;
    }
}

TEST(TrackFaces, NewFacesNeedHalfAndKnownFacesLiveOnDownTo035) {
    std::vector<FaceTrack> tracks;
    // 0.4 lies between the two limits, so it is refused here only because no track exists yet.
    const FaceBox weak = face_at(10, 10, 0.4f);
    EXPECT_TRUE(track_faces(tracks, std::vector{weak}).empty());
    EXPECT_TRUE(tracks.empty());
    EXPECT_EQ(track_faces(tracks, std::vector{face_at(10, 10, 0.6f)}).size(), 1u);
    ASSERT_EQ(tracks.size(), 1u);
    // 0.36 would be too weak for a new face; it passes because it overlaps the track left by the
    // call before.
    EXPECT_EQ(track_faces(tracks, std::vector{face_at(11, 10, 0.36f)}).size(), 1u);
    EXPECT_EQ(tracks.size(), 1u);
}

TEST(TrackFaces, TwoNewFacesInOneFrameAreBothTracked) {
    std::vector<FaceTrack> tracks;
    // The boxes are only 2 px apart, yet the second does not match the track that the first has
    // just started: detections are not matched to tracks created in the same call.
    const auto chosen = track_faces(tracks, std::vector{face_at(10, 10, 0.9f), face_at(12, 10, 0.8f)});
    EXPECT_EQ(chosen.size(), 2u);
    EXPECT_EQ(tracks.size(), 2u);
}

TEST(TrackFaces, UnmatchedTrackGoesOnTheThirdMiss) {
    std::vector<FaceTrack> tracks;
    (void)track_faces(tracks, std::vector{face_at(10, 10, 0.9f)});
    (void)track_faces(tracks, {});
    (void)track_faces(tracks, {});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].missed, 2u);
    (void)track_faces(tracks, {});
    EXPECT_TRUE(tracks.empty());
    // Refused as a new face, which shows that the old track no longer lends it the lower limit.
    EXPECT_TRUE(track_faces(tracks, std::vector{face_at(10, 10, 0.4f)}).empty());
}

TEST(TrackFaces, RemovedTrackIsReplacedByTheLastWhichIsAgedToo) {
    // Each entry holds x, y, w, h, the landmarks and the missed count. The outer two are one miss
    // away from removal.
    std::vector<FaceTrack> tracks = {
        {0, 0, 40, 40, face_at(0, 0, 1).landmarks, 2},
        {200, 0, 40, 40, face_at(200, 0, 1).landmarks, 0},
        {400, 0, 40, 40, face_at(400, 0, 1).landmarks, 2},
    };
    (void)track_faces(tracks, std::vector{face_at(200, 0, 0.9f), face_at(600, 0, 0.9f)});
    // Tracks 0 and 2 reach 3 misses; the new track (600) is never aged.
    ASSERT_EQ(tracks.size(), 2u);
    // Removal fills the gap from the end and does not keep the order: 0, 200, 400, 600 becomes
    // 600, 200, where an order-keeping erase would leave 200, 600.
    EXPECT_EQ(tracks[0].x, 600.0f);
    EXPECT_EQ(tracks[0].missed, 0u);
    EXPECT_EQ(tracks[1].x, 200.0f);
}

TEST(TrackFaces, SmallMotionIsSmoothedLargeMotionTaken) {
    std::vector<FaceTrack> tracks;
    (void)track_faces(tracks, std::vector{face_at(10, 10, 0.9f)});
    const auto small = track_faces(tracks, std::vector{face_at(12, 10, 0.9f)});  // 2 px < 0.2 x 40
    ASSERT_EQ(small.size(), 1u);
    // Landmark 0 was at 10 + 12 = 22 and is now detected at 24; 0.55 of the step is taken, which
    // gives 23.1.
    EXPECT_NEAR(small[0].landmarks[0], 22 + 0.55f * 2, 1e-4);
    EXPECT_EQ(small[0].x, 12.0f);  // the box is the detection's
    const auto large = track_faces(tracks, std::vector{face_at(21, 10, 0.9f)});  // 9.1 px > 8
    ASSERT_EQ(large.size(), 1u);
    // This is the detected position, 21 + 12 = 33, with no share of the old one mixed in.
    EXPECT_NEAR(large[0].landmarks[0], 33.0f, 1e-4);
}

TEST(TrackFaces, OrdersEyesAndMouthCorners) {
    std::vector<FaceTrack> tracks;
    FaceBox f = face_at(0, 0, 0.9f);
    // Swapping x alone swaps the whole points, since both eyes have y = 15 and both mouth corners
    // y = 30.
    std::swap(f.landmarks[0], f.landmarks[2]);
    std::swap(f.landmarks[6], f.landmarks[8]);
    const auto chosen = track_faces(tracks, std::vector{f});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].landmarks, face_at(0, 0, 0.9f).landmarks);
}

TEST(AlignToTemplate, RecoversSimilarityAndRejectsDegenerateLandmarks) {
    const auto identity = align_to_template(kTemplate);
    ASSERT_TRUE(identity.has_value());
    EXPECT_NEAR(identity->a, 1.0f, 1e-5);
    EXPECT_NEAR(identity->b, 0.0f, 1e-5);
    EXPECT_NEAR(identity->tx, 0.0f, 1e-3);
    EXPECT_NEAR(identity->ty, 0.0f, 1e-3);
    // Landmarks = template scaled by 1/4, rotated by 30 degrees and shifted.
    const float c = std::cos(0.5236f) / 4, s = std::sin(0.5236f) / 4;
    std::array<float, 10> moved{};
    for (int k = 0; k < 5; ++k) {
        // The fit has to undo this mapping, so it should find a scale of 4 and the opposite
        // rotation.
        moved[2 * k] = c * kTemplate[2 * k] - s * kTemplate[2 * k + 1] + 30;
        moved[2 * k + 1] = s * kTemplate[2 * k] + c * kTemplate[2 * k + 1] - 7;
    }
    const auto sim = align_to_template(moved);
    ASSERT_TRUE(sim.has_value());
    for (int k = 0; k < 5; ++k) {
        const float x = moved[2 * k], y = moved[2 * k + 1];
        // The mapping is X = a x - b y + tx and Y = b x + a y + ty, so (a, b) holds scale and
        // rotation together.
        EXPECT_NEAR(sim->a * x - sim->b * y + sim->tx, kTemplate[2 * k], 1e-2);
        EXPECT_NEAR(sim->b * x + sim->a * y + sim->ty, kTemplate[2 * k + 1], 1e-2);
        // Six values, row by row, of the 2 x 3 matrix that leads from template back to frame
        // coordinates.
        const auto inv = inverse_matrix(*sim);
        EXPECT_NEAR(inv[0] * kTemplate[2 * k] + inv[1] * kTemplate[2 * k + 1] + inv[2], x, 1e-3);
        EXPECT_NEAR(inv[3] * kTemplate[2 * k] + inv[4] * kTemplate[2 * k + 1] + inv[5], y, 1e-3);
    }
    std::array<float, 10> same{};
    // Points without any spread leave scale and rotation undefined, so there is no result instead
    // of a division by zero.
    same.fill(17.0f);
    EXPECT_FALSE(align_to_template(same).has_value());
    std::array<float, 10> nan = kTemplate;
    nan[3] = NAN;
    EXPECT_FALSE(align_to_template(nan).has_value());
    std::array<float, 10> huge{};
    // The inputs are finite, but a square such as (3e30)^2 = 9e60 is beyond the 32-bit float
    // maximum of about 3.4e38.
    for (int k = 0; k < 10; ++k) huge[k] = (k % 3) * 3e30f;
    EXPECT_FALSE(align_to_template(huge).has_value());
}

TEST(PasteFace, BlendsInsideTheCircleWithStrength) {
    const std::uint64_t w = 64, h = 48;
    // All ones pasted onto a black frame, so each resulting value is the blend weight itself.
    const Image restored(kFaceSide, kFaceSide, 1.0f);
    // Template square scaled to 32 px, top-left at (10, 5): X = 16 (x - 10), Y = 16 (y - 5).
    const Similarity sim{16, 0, -160, -80};
    const auto paste = [&](float strength) {
        Image frame(w, h);
        paste_face(frame, restored, sim, strength);
        return frame;
    };
    const auto px = [&](const Image& f, int x, int y) { return f.values()[(y * w + x) * 3]; };
    const auto full = paste(1.0f);
    EXPECT_FLOAT_EQ(px(full, 26, 21), 1.0f);  // the centre
    EXPECT_FLOAT_EQ(px(full, 10, 5), 0.0f);   // a corner of the square: outside the circle
    EXPECT_FLOAT_EQ(px(full, 50, 21), 0.0f);  // outside the square
    // Pixel (26, 6) maps to (256, 16), which is 240 from the centre (256, 256), and 240 / 256 =
    // 0.9375 of the radius.
    EXPECT_GT(px(full, 26, 6), 0.0f);          // the soft edge (rho = 0.9375)
    EXPECT_LT(px(full, 26, 6), 1.0f);
    EXPECT_EQ(paste(0.0f), Image(w, h));
    EXPECT_FLOAT_EQ(px(paste(0.25f), 26, 21), 0.25f);
}

TEST(PasteFace, FaceAtTheEdgeChangesOnlyFramePixels) {
    const std::uint64_t w = 20, h = 10;
    const Image restored(kFaceSide, kFaceSide, 1.0f);
    const Similarity sim{16, 0, 160, 160};  // square from (-10, -10) to (22, 22)
    Image frame(w, h);
    paste_face(frame, restored, sim, 1.0f);
    // Maps to (256, 240), close to the centre, so the weight is full although most of the square
    // lies outside the frame.
    EXPECT_FLOAT_EQ(frame.values()[(5 * w + 6) * 3], 1.0f);
    // Degenerate transforms and faces of another size change nothing.
    Image untouched(w, h);
    // A scale of 0 has no inverse, so no frame area corresponds to the face.
    paste_face(untouched, restored, Similarity{0, 0, 0, 0}, 1.0f);
    paste_face(untouched, Image(2, 2, 1.0f), sim, 1.0f);
    EXPECT_EQ(untouched, Image(w, h));
}

}  // namespace
}  // namespace qrv::engine

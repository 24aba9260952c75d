#pragma once
// Following faces from frame to frame (so landmarks do not jitter), aligning a face to the
// five-point 512 x 512 template and blending a restored face back. Pure and thread-safe; the
// per-job state is the caller's track list.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/face_detector.h"

namespace qrv::engine {

inline constexpr std::uint64_t kFaceSide = 512;  // the restorer's square input

// One face followed across frames: the box of its last match, smoothed landmarks, and how many
// frames in a row it went unmatched.
struct FaceTrack {
    float x = 0, y = 0, w = 0, h = 0;
    std::array<float, 10> landmarks{};
    std::uint32_t missed = 0;
};

// The detector's input size for a W x H frame: longer side at most 640, each side rounded down to a
// multiple of 32 and at least 32.
struct DetectorSize {
    std::uint64_t width = 32;
    std::uint64_t height = 32;
};
[[nodiscard]] DetectorSize detector_size(std::uint64_t width, std::uint64_t height);

// Multiplies x, w and landmark x by sx; y, h and landmark y by sy.
void scale_face_boxes(std::vector<FaceBox>& faces, float sx, float sy);

// Eyes and mouth corners with the smaller x first; the nose stays.
void order_landmarks(std::array<float, 10>& landmarks);

// Matches this frame's detections against the tracks, smooths the landmarks of matched faces,
// starts tracks for new faces scoring 0.5 or more, ages unmatched tracks (removed after 3 misses).
// Returns the faces to restore, in detection order.
[[nodiscard]] std::vector<FaceBox> track_faces(std::vector<FaceTrack>& tracks, std::span<const FaceBox> faces);

// Frame -> template similarity: X = a x - b y + tx, Y = b x + a y + ty.
struct Similarity {
    float a = 1, b = 0, tx = 0, ty = 0;
};

// The least-squares similarity carrying the five landmarks onto the template. Nothing when the
// landmarks coincide (or are not finite): no rotation and scale can be derived, the face is skipped.
[[nodiscard]] std::optional<Similarity> align_to_template(const std::array<float, 10>& landmarks);

// The inverse as an affine matrix (template -> frame) for warp_affine.
[[nodiscard]] std::array<float, 6> inverse_matrix(const Similarity& s);

// Blends the restored 512 x 512 face into the frame within the template square's bounding box,
// with a soft circular edge (full inside 0.8 of the half side, none beyond 1.0) scaled by
// `strength` (0..1). A face of another size changes nothing.
void paste_face(Image& frame, const Image& face, const Similarity& forward, float strength);

}  // namespace qrv::engine

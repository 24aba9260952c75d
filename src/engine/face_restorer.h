#pragma once
// Face recovery of a job: detect faces on a reduced copy of each processed frame, follow them from
// frame to frame, align each to the 512 x 512 template, run the restorer and blend the result back.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "engine/face_tracking.h"
#include "engine/image.h"
#include "engine/inference_session.h"

namespace qrv::engine {

// The detector and restorer sessions of one job and its face tracks. Used by the job's thread
// alone; movable, not copyable.
class FaceRestorer {
public:
    FaceRestorer(InferenceSession detector, InferenceSession restorer)
        : detector_(std::move(detector)), restorer_(std::move(restorer)) {}

    // Run statistics of the restorer, for the job's closing line (ms per face).
    [[nodiscard]] const InferenceSession& restorer_session() const noexcept { return restorer_; }
    [[nodiscard]] const std::vector<FaceTrack>& tracks() const noexcept { return tracks_; }

private:
    InferenceSession detector_;
    InferenceSession restorer_;
    std::vector<FaceTrack> tracks_;

    friend Result<std::uint64_t> restore_faces(FaceRestorer&, Image&, float);
};

// Opens the detector, then the restorer (default threads, no overrides). Fails with the failing
// model's load error.
[[nodiscard]] Result<FaceRestorer> open_face_restorer(const std::filesystem::path& detector_model,
                                                      const std::filesystem::path& restorer_model,
                                                      ExecutionProvider detector_provider,
                                                      ExecutionProvider restorer_provider);

// Restores the faces of one frame in place with opacity `strength` (clamped to 0..1) and returns
// how many were restored. Frames must come in decode order (tracks carry over). A face whose
// landmarks coincide is skipped. Fails on a model run error or a restorer output that is too
// short; faces pasted before the failure stay.
[[nodiscard]] Result<std::uint64_t> restore_faces(FaceRestorer& restorer, Image& frame, float strength);

// The detector threshold of face recovery (the content probe uses its own).
inline constexpr float kFaceRecoveryThreshold = 0.35f;

}  // namespace qrv::engine

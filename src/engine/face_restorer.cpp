/*
 * Finds the faces in a frame, runs each through a restoration model and blends the result back in
 * place. The frame is resized for the detector, and its boxes are scaled back to frame pixels and
 * matched against the tracks kept in the FaceRestorer between calls. Each chosen face is then
 * aligned to a square template, cropped, restored and pasted through the same transform.
 */
#include "engine/face_restorer.h"

#include <algorithm>

#include "engine/face_detector.h"

namespace qrv::engine {
namespace {

constexpr std::array<float, 3> kBlack = {0.0f, 0.0f, 0.0f};
// Where the template square reaches outside the frame the crop is a neutral grey.
constexpr std::array<float, 3> kCropFill = {132.0f / 255.0f, 133.0f / 255.0f, 135.0f / 255.0f};

}  // namespace

// The detector loads first; if that fails the restorer is not loaded, and either error goes to the
// caller.
Result<FaceRestorer> open_face_restorer(const std::filesystem::path& detector_model,
                                        const std::filesystem::path& restorer_model,
                                        ExecutionProvider detector_provider, ExecutionProvider restorer_provider) {
    auto detector = load_session(detector_model, std::nullopt, detector_provider, {}, std::nullopt);
    if (!detector) return std::move(detector).error();
    auto restorer = load_session(restorer_model, std::nullopt, restorer_provider, {}, std::nullopt);
    if (!restorer) return std::move(restorer).error();
    return FaceRestorer(std::move(*detector), std::move(*restorer));
}

// Returns the number of faces pasted. A detector failure leaves the frame untouched, but an error
// at a later face leaves the earlier ones already pasted.
Result<std::uint64_t> restore_faces(FaceRestorer& fr, Image& frame, float strength) {
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    const auto size = detector_size(width, height);
    const std::uint64_t dw = size.width;
    const std::uint64_t dh = size.height;
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    const float fdw = static_cast<float>(dw);
    const float fdh = static_cast<float>(dh);
    // The offsets align pixel centres, which warp_affine does not do itself. From width 1280 to
    // 640 the scale is 2 and the offset 0.5, so output 0 samples midway between source pixels 0
    // and 1.
    const std::array<float, 6> resize = {fw / fdw, 0, fw * 0.5f / fdw - 0.5f, 0, fh / fdh, fh * 0.5f / fdh - 0.5f};
    const auto resized = warp_affine(frame, resize, dw, dh, kBlack);
    const std::vector<float>& small = resized.values();

    const std::uint64_t plane = dw * dh;
    std::vector<float> input(3 * plane);
    for (std::uint64_t p = 0; p < plane; ++p) {
        input[p] = small[p * 3 + 2] * 255.0f;          // B
        input[plane + p] = small[p * 3 + 1] * 255.0f;  // G
        input[2 * plane + p] = small[p * 3] * 255.0f;  // R
    }
    auto outputs = run_model_outputs(fr.detector_, input, 3, dw, dh);
    if (!outputs) return std::move(outputs).error();
    auto faces = decode_face_detections(*outputs, dw, dh, kFaceRecoveryThreshold);
    // Tracking and cropping below work in frame pixels, so this must come before them.
    scale_face_boxes(faces, fw / fdw, fh / fdh);
    const auto chosen = track_faces(fr.tracks_, faces);

    // At 0 the models still run and the faces are still counted.
    const float opacity = std::clamp(strength, 0.0f, 1.0f);
    constexpr std::uint64_t kPlane = kFaceSide * kFaceSide;
    std::uint64_t restored_count = 0;
    for (FaceBox face : chosen) {
        order_landmarks(face.landmarks);
        const auto forward = align_to_template(face.landmarks);
        if (!forward) continue;  // coinciding landmarks: no alignment exists, leave the face as it is
        // The alignment maps frame to template, while the warp needs template to frame. The crop
        // reads the current frame, including faces pasted earlier in this loop.
        const Image cropped = warp_affine(frame, inverse_matrix(*forward), kFaceSide, kFaceSide, kCropFill);
        const std::vector<float>& crop = cropped.values();
        std::vector<float> face_input(3 * kPlane);
        for (std::uint64_t p = 0; p < kPlane; ++p) {
            // Planar like the detector's input, but in the image's own channel order and with 0..1
            // mapped to -1..1.
            for (std::uint64_t k = 0; k < 3; ++k) face_input[k * kPlane + p] = crop[p * 3 + k] * 2.0f - 1.0f;
        }
        auto out = run_model(fr.restorer_, face_input, kFaceSide, kFaceSide);
        if (!out) return std::move(out).error();
        // Must precede the indexing below; surplus values are ignored.
        if (out->size() / 3 < kPlane) {
            return make_error(ErrorCode::Invalid, "face restoration model output holds " +
                                                      std::to_string(out->size()) + " values, expected " +
                                                      std::to_string(3 * kPlane));
        }
        Image restored(kFaceSide, kFaceSide);
        const std::span<float> pixels = restored.mutable_values();
        for (std::uint64_t p = 0; p < kPlane; ++p) {
            for (std::uint64_t k = 0; k < 3; ++k) {
                // Undoes the input mapping: 0 becomes 0.5, and an overshoot of 1.2 becomes 1.1 and
                // is clamped to 1.
                pixels[p * 3 + k] = std::clamp(((*out)[k * kPlane + p] + 1.0f) * 0.5f, 0.0f, 1.0f);
            }
        }
        paste_face(frame, restored, *forward, opacity);
        ++restored_count;
    }
    return restored_count;
}

}  // namespace qrv::engine

#pragma once
// The inner engine of an upscale job: decoded frames through the model and the face restorer,
// placed on the output timeline (in-between frames where the output rate asks for them), into the
// encoder, with cancel checks and progress events.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_flag.h"
#include "base/result.h"
#include "catalog/event_sink.h"
#include "engine/face_restorer.h"
#include "engine/frame_conversion.h"
#include "engine/inference_session.h"
#include "engine/interpolator.h"
#include "engine/recurrent_engine.h"
#include "engine/tile_grid.h"
#include "media/decoder.h"
#include "media/encoder.h"

namespace qrv::engine {

enum class ModelKind { Overlapped, Recurrent };

// Borrowed by the loop for its whole run; the job prepares it.
struct FrameLoopContext {
    media::ThreadedDecoder* decoder = nullptr;
    media::ThreadedEncoder* encoder = nullptr;
    std::vector<InferenceSession>* sessions = nullptr;  // none without enhancement
    ModelKind kind = ModelKind::Overlapped;
    TileGrid grid;
    std::uint64_t tile_side = 0;  // the recurrent model's square tile
    std::uint64_t width = 0, height = 0, out_width = 0, out_height = 0, model_scale = 1;
    FloatFrame current;           // width x height x 3, reused for every frame
    RecurrentState recurrent;     // previous frame and output of the recurrent path
    FaceRestorer* faces = nullptr;
    float face_strength = 0.5f;
    Interpolator* interpolator = nullptr;
    double ratio = 1.0;           // source frames per output frame; positive and finite
    CancelFlag cancel;
    std::chrono::steady_clock::time_point start;
    std::uint64_t expected_frames = 0;
    catalog::EventSink* events = nullptr;
    std::string job_id;
    // Counters, read by the job afterwards.
    std::uint64_t source_frames_read = 0;
    std::uint64_t frames_written = 0;
    std::uint64_t faces_restored = 0;
};

// The whole loop. "Cancelled" after a cancel request; the first error of any step otherwise.
// On an early end the encoder is not finished (the job drops it, which stops ffmpeg).
[[nodiscard]] Status run_frame_loop(FrameLoopContext& context);

// One source frame through the model and the face restorer: a new frame of OW x OH x 3 values,
// nothing at the end of the stream.
[[nodiscard]] Result<std::optional<FloatFrame>> process_frame(FrameLoopContext& context);

// One output frame to the encoder, with a progress event after frames 1, 5, 10, 15, ...
[[nodiscard]] Status emit_frame(FrameLoopContext& context, const FloatFrame& frame);

}  // namespace qrv::engine

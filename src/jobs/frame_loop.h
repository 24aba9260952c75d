#pragma once
// The one road of every upscale, desktop job and command line alike: decoder -> main model (tiled
// or recurrent) -> face recovery -> output timeline (in-between frames where the output rate asks
// for them) -> encoder, written to the claimed part file (part_file_path: "<output>.part", or a
// shortened name where that is too long for the folder) and moved into place only when the file is
// whole. Front ends add their options, their progress reporting and their cancel source.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_flag.h"
#include "base/result.h"
#include "engine/face_restorer.h"
#include "engine/frame_conversion.h"
#include "engine/inference_session.h"
#include "engine/interpolator.h"
#include "engine/recurrent_engine.h"
#include "engine/tile_grid.h"
#include "jobs/part_file.h"
#include "media/codec_args.h"
#include "media/frame_span.h"
#include "media/source_file.h"

namespace qrv::jobs {

enum class ModelKind { Overlapped, Recurrent };

// The main model, opened by the front end. Without sessions frames pass through unchanged.
struct MainModel {
    std::vector<engine::InferenceSession> sessions;
    ModelKind kind = ModelKind::Overlapped;
    engine::TileGrid grid;
    std::uint64_t tile_side = 0;  // the recurrent model's square tile
    std::uint64_t scale = 1;
};

// The per-frame steps after the main model; both optional.
struct ExtraSteps {
    engine::FaceRestorer* faces = nullptr;
    float face_strength = 0.5f;
    engine::Interpolator* interpolator = nullptr;
    double ratio = 1.0;  // source frames per output frame; positive and finite
};

// Called after each output frame reached the encoder, with the count so far and the seconds since
// the decoder and encoder started.
using FrameObserver = std::function<void(std::uint64_t frames_written, double elapsed_secs)>;

struct ExportRun {
    media::SourceInput source_input;              // probe_input of the source's probe
    std::uint64_t width = 0, height = 0;          // decoded frames (after the filters)
    std::uint64_t out_width = 0, out_height = 0;  // frames sent to the encoder
    // The source frames read. With an end, exactly end - first of them are read, and the file
    // holds exactly the output frames they make (expected_output_frames), or the run fails.
    media::FrameSpan span;
    std::vector<std::string> filters;
    // The source's audio codec is the front end's to probe (probe_source). Output and source files
    // and the span are set by the run.
    media::EncoderSettings encoder;
    // Without a span's end: the source frames the probe promises; a stream that ends well short of
    // it is an error. 0: unknown.
    std::uint64_t expected_source_frames = 0;
    std::uint64_t max_source_frames = std::numeric_limits<std::uint64_t>::max();
    // Looked at between frames and between the tiles of a frame: a cancel waits for at most one
    // tile's inference per worker.
    CancelFlag cancel;
    FrameObserver on_frame;
    // Called on a tile worker after each tile of the main model ran; optional.
    std::function<void()> on_tile;
};

struct ExportCounts {
    std::uint64_t source_frames_read = 0;
    std::uint64_t frames_written = 0;
    std::uint64_t faces_restored = 0;
    double elapsed_secs = 0.0;  // from the start of decoder and encoder to the committed output
};

// Runs the whole export of `source` on the calling thread (decoding and encoding run on their own
// threads): ffmpeg reads the open source and writes the claimed `part` file, which is committed
// onto its output when whole. The encoder family is the process's choice (choose_video_encoder;
// the front ends start it early with start_video_encoder_choice).
// "Cancelled" after a cancel request; the first error of any step otherwise. On any failure both
// ffmpeg children are stopped and the part file is discarded; nothing is left at the output name.
// `counts` is filled as the run goes, also when it fails.
[[nodiscard]] Status run_export(const ExportRun& run, const media::SourceFile& source, PartFile& part,
                                MainModel& model, const ExtraSteps& steps, ExportCounts& counts);

// The error for a stream that ended short of the frames expected, or nothing: any frame short
// when `exact` (the frames of a span), else well short (a probe's count may be a frame or two off).
[[nodiscard]] std::optional<Error> truncation_error(std::uint64_t frames_read, std::uint64_t frames_expected,
                                                    bool exact = false);

}  // namespace qrv::jobs

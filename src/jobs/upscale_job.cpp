/*
 * Runs one upscale job from start to finish on the calling thread. run_job makes its cheap checks
 * first, claims the part file, probes the source and settles the trim and the frame rate; only
 * then are models downloaded and opened. The results are gathered into an ExportRun and an
 * ExtraSteps, and run_export does the frame work with them. A failing step returns early with its
 * error, so the steps after it can rely on what came before. The telemetry record is shared and is
 * touched only under its mutex.
 */
#include "jobs/upscale_job.h"

#include <cmath>
#include <filesystem>

#include "base/file_io.h"
#include "catalog/model_resolution.h"
#include "jobs/frame_loop.h"
#include "jobs/job_checks.h"
#include "jobs/job_plan.h"
#include "jobs/part_file.h"
#include "engine/recurrent_engine.h"
#include "engine/tile_grid.h"
#include "media/ffmpeg_args.h"
#include "media/stream_facts.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/memory_reuse.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

namespace {

// JSON has no spelling for NaN or infinity, so such a value is stored as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

namespace {

// The main, face and flow models all come through here. The callback dereferences job.host, so
// run_job must have checked it for null before the first call.
Result<catalog::ResolvedModel> fetch_model(UpscaleJob& job, const std::string& id, std::uint64_t scale) {
    // A download's stages reach the interface as the job's progress, with no frames counted yet.
    auto stages = [&job](const std::string& stage) { emit_progress(*job.host, job.job_id, 0, 0, 0.0, 0.0, stage); };
    return catalog::download_model_job(*job.host, job.app_data_folder, job.models_folder, id, scale, job.cancel,
                                       stages);
}

// With enhancement off nothing is downloaded and a default MainModel goes back; run_job still
// multiplies the frame size by its scale.
Result<MainModel> open_main_model(UpscaleJob& job, std::uint64_t width, std::uint64_t height) {
    MainModel model;
    if (!job.fx.enhancement_on) return model;
    auto resolved = fetch_model(job, job.model_name, job.scale);
    if (!resolved) return resolved.error();
    const engine::ExecutionProvider provider = engine::ep_for_model(job.execution_provider, resolved->arch);
    std::uint64_t tile_w = 0, tile_h = 0;
    if (resolved->arch == "esrgan") {
        // A nonzero override replaces the model's own tile limit, and the flag passed below says
        // which of the two it was: override 0 with a model tile of 512 passes 512 and false,
        // override 256 passes 256 and true.
        const std::uint64_t limit = job.tile_override != 0 ? job.tile_override : resolved->tile;
        std::tie(tile_w, tile_h) =
            engine::choose_tile_size(job.model_name, limit, job.tile_override != 0, width, height, resolved->scale);
        // The sessions are opened for this exact tile size, so it must be chosen first, and the
        // same pair must reach plan_tile_grid below.
        auto sessions = engine::open_tiled_sessions(resolved->path, provider, tile_w, tile_h);
        if (!sessions) return sessions.error();
        model.sessions = std::move(*sessions);
        model.kind = ModelKind::Overlapped;
    } else {
        auto sessions = engine::open_recurrent_session(resolved->path, provider);
        if (!sessions) return sessions.error();
        model.sessions = std::move(*sessions);
        model.kind = ModelKind::Recurrent;
        // A recurrent session is opened without a tile size; its tiles are square with the side
        // the resolved model gives.
        tile_w = tile_h = resolved->tile;
    }
    // The scale comes from the resolved model, not from job.scale, so the grid and the output size
    // agree with what the model really produces.
    model.scale = resolved->scale;
    model.tile_side = tile_w;
    model.grid = engine::plan_tile_grid(width, height, tile_w, tile_h, 16, model.scale);
    return model;
}

// An empty optional means face recovery is off, which is not a failure. When it is on, both the
// detector and the restorer are needed, and failing to get either one ends the job.
Result<std::optional<engine::FaceRestorer>> open_faces(UpscaleJob& job) {
    if (!job.fx.face_recovery) return std::optional<engine::FaceRestorer>{};
    auto detector = fetch_model(job, "face-detector", 1);
    if (!detector) return detector.error();
    auto restorer = fetch_model(job, "face", 1);
    if (!restorer) return restorer.error();
    auto opened = engine::open_face_restorer(detector->path, restorer->path,
                                             engine::ep_for_model(job.execution_provider, detector->arch),
                                             engine::ep_for_model(job.execution_provider, restorer->arch));
    if (!opened) return opened.error();
    return std::optional<engine::FaceRestorer>{std::move(*opened)};
}

// Only the outermost message reaches the interface.
Error outermost(const Error& error) { return make_error(error.code, error.message); }

Result<std::string> run_job(UpscaleJob& job) {
    // Progress events and allow_output dereference the host, so this check comes before anything
    // else.
    if (job.host == nullptr) return make_error(ErrorCode::Invalid, "upscale job without a host");
    if (auto s = check_output_size(job.out_w, job.out_h); !s) return outermost(s.error());
    if (auto s = check_output_target(job.input, job.output); !s) return outermost(s.error());
    if (auto s = media::check_output_container(job.output, job.codec); !s) return outermost(s.error());
    // Opened and checked before any child starts; every one of them reads this very file.
    auto source_file = media::SourceFile::open(job.input);
    if (!source_file) return outermost(source_file.error());
    // Claimed before any work: a second job for the same output is refused at once.
    std::optional<fs::path> records;
    // Without an app data folder, records stays empty and the part file is claimed without a
    // records folder.
    if (!job.app_data_folder.empty()) records = part_records_folder(job.app_data_folder);
    auto part = PartFile::claim(job.output, records);
    if (!part) return outermost(part.error());
    emit_progress(*job.host, job.job_id, 0, 0, 0.0, 0.0, "loading_model");

    // The audio codec matters only to a copy; its probe runs beside the video's.
    auto source = media::probe_source(*source_file, job.audio == "copy");
    if (!source) return outermost(source.error());
    // The encoder is chosen while the models open, once the input is known to be a video: the test
    // encodes never slow the refusal of one that is none.
    media::start_video_encoder_choice();
    // This points into source, which therefore has to stay alive and unmoved for the rest of the
    // function.
    const media::VideoProbe* probe = &source->video;
    const std::uint64_t width = probe->width, height = probe->height;

    // The marks name frames; every instant handed to ffmpeg is computed from those frame numbers.
    auto range = trim_frames(job.trim_start, job.trim_end, media::exact_rate(probe->r_frame_rate), probe->frames);
    if (!range) return outermost(range.error());
    // Without a trim the span starts at frame 0 and is given no end.
    const media::FrameSpan span = *range ? media::frame_span(*probe, (*range)->first, (*range)->end)
                                         : media::frame_span(*probe, 0);

    // An unreadable source rate ("0/0") falls back to 30 fps rather than stalling the timeline.
    double fps = parse_frame_rate(probe->r_frame_rate);
    // The rate is kept twice: fps feeds the arithmetic and the text feeds the encoder. The
    // fallback below has to replace both, or the two would disagree.
    std::string probe_rate_text = probe->r_frame_rate;
    if (!is_usable_rate(fps)) {
        fps = 30.0;
        probe_rate_text = "30";
    }
    // The range is half open: first 30 and end 90 give 60 frames.
    const std::uint64_t source_frames = *range ? (*range)->end - (*range)->first : probe->frames;
    // Bounded before any model loads: a tiny source rate would plan endless in-between frames.
    const OutputRate rate = output_rate(fps, job.fx.interpolation);
    if (auto s = check_output_rate(rate, fps); !s) return outermost(s.error());

    auto models = open_main_model(job, width, height);
    if (!models) return outermost(models.error());
    auto faces = open_faces(job);
    if (!faces) return outermost(faces.error());

    // This is the size of the frames the models produce, 3840x2160 for a 1920x1080 source at scale
    // 2. It may differ from job.out_w and job.out_h, the encoded size checked at the start, so it
    // gets a check of its own.
    const std::uint64_t out_width = models->scale * width, out_height = models->scale * height;
    if (auto s = check_output_size(out_width, out_height); !s) return outermost(s.error());

    std::optional<engine::Interpolator> interpolator;
    // A ratio of 1 needs no in-between frames. The tolerance absorbs rounding: 0.9999999 is off by
    // 1e-7 and does not load the flow model.
    if (std::abs(rate.ratio - 1.0) >= 1e-6) {
        auto flow = fetch_model(job, "flow", 1);
        if (!flow) return outermost(flow.error());
        auto opened = engine::open_interpolator(flow->path, engine::ep_for_model(job.execution_provider, flow->arch),
                                               out_width, out_height);
        if (!opened) return outermost(opened.error());
        interpolator = std::move(*opened);
    }
    // Takes the rate as text, so a fraction such as 30000/1001 is handed over unrounded.
    const std::string rate_text = encoder_rate_text(job.fx.interpolation, probe_rate_text);
    // Slow motion overrides the audio setting; the encoder settings read "none" as no audio.
    const std::string audio_mode = rate.slow_motion ? "none" : job.audio;
    const std::uint64_t expected_frames = expected_output_frames(source_frames, rate.ratio);

    if (job.telemetry) {
        std::lock_guard lock(job.telemetry->mutex);
        Json& props = job.telemetry->props;
        if (!props.is_object()) props = Json::object();
        // The shorter side is used, so 1920x1080 and 1080x1920 both give 1080.
        props["in_class"] = std::min(width, height);
        // Length in seconds of the frames to be exported: 300 frames at 30 fps give 10.
        props["duration_bucket"] = finite_or_null(static_cast<double>(source_frames) / fps);
        props["fps_bucket"] = finite_or_null(fps);
        job.telemetry->frames_total = expected_frames;
        // A preview fills in the same properties but sends no start event.
        if (!job.preview) telemetry::track_event("export_started", props);
    }

    const std::string quality_text = job.quality.value_or("high");
    media::RateControl rate_control = media::Quality{quality_level(quality_text)};
    if (job.bitrate && *job.bitrate == "constant") {
        // The estimate uses the encoded size, not the size of the model's frames. "high" at
        // 1920x1080 and 30 fps comes to about 12.4 million bits per second.
        rate_control = media::Bitrate{media::estimate_bitrate(quality_text, job.out_w, job.out_h, rate_text)};
    }

    ExportRun run;
    run.source_input = media::probe_input(*probe);
    run.width = width;
    run.height = height;
    run.out_width = out_width;
    run.out_height = out_height;
    run.span = span;
    run.filters = decoder_filters(job.fx, width, height);
    run.encoder.frame_width = out_width;
    run.encoder.frame_height = out_height;
    run.encoder.output_width = job.out_w;
    run.encoder.output_height = job.out_h;
    run.encoder.frame_rate = rate_text;
    run.encoder.codec = job.codec;
    run.encoder.audio = audio_mode;
    // Audio codecs that are not known become an empty list, which EncoderSettings accepts.
    run.encoder.source_audio_codecs = source->audio_codecs.value_or(std::vector<std::string>{});
    run.encoder.rate = rate_control;
    run.encoder.picture = probe->picture;
    // Counts source frames, before interpolation; the progress callback below counts against
    // expected_frames, which includes it.
    run.expected_source_frames = source_frames;
    run.cancel = job.cancel;
    run.on_frame = [&job, expected_frames](std::uint64_t n, double elapsed) {
        if (!is_progress_frame(n)) return;
        // With no time elapsed the division gives infinity or NaN, which the progress event writes
        // as null.
        const double fps = static_cast<double>(n) / std::max(0.0, elapsed);
        // An unknown total gives 0. The inner test keeps the unsigned subtraction from wrapping
        // when more frames arrive than expected. With 120 of 600 frames after 10 seconds, fps is
        // 12 and 480 / 12 leaves 40 seconds.
        const double eta = expected_frames == 0
                               ? 0.0
                               : static_cast<double>(expected_frames > n ? expected_frames - n : 0) / fps;
        emit_progress(*job.host, job.job_id, n, expected_frames, fps, eta, "processing");
    };
    ExtraSteps steps;
    // The steps hold plain pointers into faces and interpolator, so both must outlive run_export.
    // A null pointer leaves that step out.
    steps.faces = *faces ? &**faces : nullptr;
    steps.face_strength = job.fx.face_strength;
    steps.interpolator = interpolator ? &*interpolator : nullptr;
    steps.ratio = rate.ratio;
    ExportCounts counts;
    const Status done = run_export(run, *source_file, *part, *models, steps, counts);

    // Stored before the result is tested, so a failed or cancelled job also records how many
    // frames it wrote.
    if (job.telemetry) {
        std::lock_guard lock(job.telemetry->mutex);
        job.telemetry->frames_done = counts.frames_written;
    }
    if (!done) return outermost(done.error());
    // Comes before the "done" event, so the interface may already load the file when it hears that
    // the job has finished.
    job.host->allow_output(job.output);
    // The total a finished job shows is what its file holds.
    emit_progress(*job.host, job.job_id, counts.frames_written, counts.frames_written, 0.0, 0.0, "done");
    return job.output;
}

}  // namespace

// The work sits in run_job so that its locals are destroyed before the memory is released, after a
// failure as well as a success.
Result<std::string> run_upscale_job(UpscaleJob& job) {
    auto result = run_job(job);
    // The job's models and frames are gone: the memory their runs kept reusing goes back now.
    platform::release_freed_memory();
    return result;
}

}  // namespace qrv::jobs

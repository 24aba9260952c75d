/*
 * Carries one video through the whole upscale, from reading its properties to the finished file.
 * Checks and model loading come first, so most failures end the job before a decoder or encoder is
 * started. Frame sizes, rates and the tile grid are then fixed and handed to the frame loop in one
 * context whose pointers refer to locals of the job function. Output goes to a temporary name and
 * takes its final one only after the loop succeeds.
 */
#include "engine/upscale_job.h"

#include <cmath>
#include <filesystem>

#include "base/file_io.h"
#include "catalog/model_resolution.h"
#include "engine/frame_loop.h"
#include "engine/job_checks.h"
#include "engine/job_plan.h"
#include "engine/recurrent_engine.h"
#include "engine/tile_grid.h"
#include "media/ffmpeg_args.h"
#include "media/video_probe.h"

namespace qrv::engine {
namespace fs = std::filesystem;

namespace {

// Accepts a missing value, and counts only a JSON boolean: the number 1 or the text "true" gives
// false.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// A number as u32: integers as they are, fractions rounded half away from zero, clamped.
std::uint32_t clamp_u32(const Json& number) {
    // The unsigned test has to come first, because the next line returns 0 for every integer that
    // reaches it.
    if (number.is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(number.get<std::uint64_t>(), UINT32_MAX));
    if (number.is_number_integer()) return 0;  // negative
    const double rounded = std::round(number.get<double>());
    // Written as a negated comparison so that NaN also gives 0.
    if (!(rounded > 0)) return 0;
    // The upper bound is tested before the cast, as converting an out-of-range double to an
    // integer is undefined. 2.5 gives 3, and 5e9 gives 4294967295.
    return rounded >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(rounded);
}

// JSON has no form for NaN or infinity, so those are stored as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

// The order matters, since ffmpeg applies the filters in sequence. Deinterlacing comes first
// because it relies on the original line order, which stabilization would disturb by moving the
// picture. Settings that are missing or of the wrong type add no filter or take a default.
std::vector<std::string> decoder_filters(const Json& fx, std::uint64_t width, std::uint64_t height) {
    std::vector<std::string> filters;
    if (const Json* type = json_at(fx, {"enhancement", "videoType"}); type && type->is_string() &&
                                                                       type->get<std::string>() == "interlaced") {
        // send_frame gives one frame per input frame, so the frame rate and the expected frame
        // count still hold.
        filters.emplace_back("bwdif=mode=send_frame:parity=auto:deint=all");
    }
    if (is_true(json_at(fx, {"enhancement", "deflicker"}))) filters.emplace_back("deflicker=mode=pm:size=5");
    if (is_true(json_at(fx, {"stabilization", "on"}))) {
        const Json* mode = json_at(fx, {"stabilization", "mode"});
        const Json* jitter = json_at(fx, {"stabilization", "jitter"});
        const Json* strength = json_at(fx, {"stabilization", "strength"});
        // Without usable settings this means mode "autocrop", strength 50 and no jitter handling.
        const auto stab = media::stabilization_filters(
            mode && mode->is_string() ? mode->get<std::string>() : "autocrop",
            strength && strength->is_number() ? clamp_u32(*strength) : 50,
            jitter && jitter->is_boolean() && jitter->get<bool>(), width, height);
        filters.insert(filters.end(), stab.begin(), stab.end());
    }
    return filters;
}

namespace {

// The defaults describe a job without enhancement: no sessions and scale 1, so frames keep their
// size.
struct JobModels {
    std::vector<InferenceSession> sessions;
    ModelKind kind = ModelKind::Overlapped;
    std::uint64_t tile_w = 0, tile_h = 0;
    std::uint64_t model_scale = 1;
};

// Downloads report through the job's own progress events and follow its cancel flag. The callback
// refers to the job, which must stay alive while it is in use.
Result<catalog::ResolvedModel> fetch_model(UpscaleJob& job, const std::string& id, std::uint64_t scale) {
    auto reporter = [&job](std::uint64_t frame, std::uint64_t total, double fps, double eta, const std::string& stage) {
        emit_progress(*job.host, job.job_id, frame, total, fps, eta, stage);
    };
    return catalog::download_model_job(*job.host, job.app_data_folder, job.models_folder, id, scale, job.cancel,
                                       reporter);
}

// The architecture decides the engine. "esrgan" gets a tile size fitted to this frame and fixed
// into the session; everything else runs as a recurrent model with the square tile side its
// catalogue entry gives, and the job's tile override is not used there.
Result<JobModels> open_main_model(UpscaleJob& job, std::uint64_t width, std::uint64_t height) {
    JobModels models;
    if (!job.enhancement_on) return models;
    auto resolved = fetch_model(job, job.model_name, job.scale);
    if (!resolved) return resolved.error();
    const ExecutionProvider provider = ep_for_model(job.execution_provider, resolved->arch);
    if (resolved->arch == "esrgan") {
        // An override of 0 means none. Any other value also counts as forced, which rules out the
        // single whole-frame tile.
        const std::uint64_t limit = job.tile_override != 0 ? job.tile_override : resolved->tile;
        std::tie(models.tile_w, models.tile_h) =
            choose_tile_size(job.model_name, limit, job.tile_override != 0, width, height, resolved->scale);
        auto sessions = open_tiled_sessions(resolved->path, provider, models.tile_w, models.tile_h);
        if (!sessions) return sessions.error();
        models.sessions = std::move(*sessions);
        models.kind = ModelKind::Overlapped;
    } else {
        auto sessions = open_recurrent_session(resolved->path, provider);
        if (!sessions) return sessions.error();
        models.sessions = std::move(*sessions);
        models.kind = ModelKind::Recurrent;
        models.tile_w = models.tile_h = resolved->tile;
    }
    // Taken from the resolved model rather than the request, because later frame sizes must match
    // what the model really returns.
    models.model_scale = resolved->scale;
    return models;
}

// An empty optional is success with the feature off. Once it is on, failing to fetch or open
// either model fails the job instead of skipping faces.
Result<std::optional<FaceRestorer>> open_faces(UpscaleJob& job) {
    if (!job.face_recovery) return std::optional<FaceRestorer>{};
    auto detector = fetch_model(job, "face-detector", 1);
    if (!detector) return detector.error();
    auto restorer = fetch_model(job, "face", 1);
    if (!restorer) return restorer.error();
    auto opened = open_face_restorer(detector->path, restorer->path, ep_for_model(job.execution_provider, detector->arch),
                                     ep_for_model(job.execution_provider, restorer->arch));
    if (!opened) return opened.error();
    return std::optional<FaceRestorer>{std::move(*opened)};
}

// Only the outermost message reaches the interface.
Error outermost(const Error& error) { return make_error(error.code, error.message); }

}  // namespace

Result<std::string> run_upscale_job(UpscaleJob& job) {
    // Comes before everything else because progress events dereference the host.
    if (job.host == nullptr) return make_error(ErrorCode::Invalid, "upscale job without a host");
    if (auto s = check_output_size(job.out_w, job.out_h); !s) return outermost(s.error());
    if (auto s = check_output_target(job.input, job.output); !s) return outermost(s.error());
    // The temporary file sits beside the target, so the final rename stays within one folder and
    // need not copy data.
    const fs::path part_path = job.output + ".part";
    emit_progress(*job.host, job.job_id, 0, 0, 0.0, 0.0, "loading_model");

    auto probe = media::run_ffprobe(job.input);
    if (!probe) return outermost(probe.error());
    const std::uint64_t width = probe->width, height = probe->height;

    auto models = open_main_model(job, width, height);
    if (!models) return outermost(models.error());
    auto faces = open_faces(job);
    if (!faces) return outermost(faces.error());

    // This is the size of the frames the model produces, which may differ from the requested
    // output size checked above, so it gets its own check.
    const std::uint64_t out_width = models->model_scale * width, out_height = models->model_scale * height;
    if (auto s = check_output_size(out_width, out_height); !s) return outermost(s.error());
    auto trim = trim_range(job.trim_start, job.trim_end, probe->duration);
    if (!trim) return outermost(trim.error());

    // An unreadable source rate ("0/0") falls back to 30 fps rather than stalling the timeline.
    double fps = parse_frame_rate(probe->r_frame_rate);
    std::string probe_rate_text = probe->r_frame_rate;
    // Number and text are replaced together; otherwise the frame count and the encoder's rate
    // could disagree.
    if (!is_usable_rate(fps)) {
        fps = 30.0;
        probe_rate_text = "30";
    }
    const std::uint64_t source_frames = source_frame_count(*trim, fps, probe->frames);
    const OutputRate rate = output_rate(fps, job.interpolation);
    if (!is_usable_rate(rate.ratio)) return make_error(ErrorCode::Invalid, "Unsupported output frame rate");

    std::optional<Interpolator> interpolator;
    // The flow model is fetched only if the rate really changes; the tolerance absorbs rounding in
    // the division. Interpolation is opened at the enlarged size, so it works on upscaled frames.
    if (std::abs(rate.ratio - 1.0) >= 1e-6) {
        auto flow = fetch_model(job, "flow", 1);
        if (!flow) return outermost(flow.error());
        auto opened = open_interpolator(flow->path, ep_for_model(job.execution_provider, flow->arch), out_width, out_height);
        if (!opened) return outermost(opened.error());
        interpolator = std::move(*opened);
    }
    const std::string rate_text = encoder_rate_text(job.interpolation, probe_rate_text);
    // Slow motion drops the sound whatever the job asks for, as it would no longer keep step with
    // the stretched picture.
    const std::string audio_mode = rate.slow_motion ? "none" : job.audio;
    const std::uint64_t expected_frames = expected_output_frames(source_frames, rate.ratio);

    if (job.telemetry) {
        // The telemetry record is shared, so its fields are changed only under its mutex, here and
        // after the loop.
        std::lock_guard lock(job.telemetry->mutex);
        Json& props = job.telemetry->props;
        if (!props.is_object()) props = Json::object();
        // The shorter side, so 1920 x 1080 and 1080 x 1920 both give 1080.
        props["in_class"] = std::min(width, height);
        props["duration_bucket"] = finite_or_null(static_cast<double>(source_frames) / fps);
        props["fps_bucket"] = finite_or_null(fps);
        job.telemetry->frames_total = expected_frames;
        if (!job.preview) telemetry::track_event("export_started", props);
    }

    const std::vector<std::string> filters = decoder_filters(job.fx, width, height);
    TileGrid grid;
    // Without sessions the grid keeps its default of zero-sized tiles, because nothing will be
    // tiled.
    if (!models->sessions.empty()) {
        grid = plan_tile_grid(width, height, models->tile_w, models->tile_h, 16, models->model_scale);
    }
    const std::string quality_text = job.quality.value_or("high");
    media::RateControl rate_control = media::Quality{quality_level(quality_text)};
    // Constant bitrate replaces the quality level, but the quality text still feeds the estimate.
    // The estimate uses the delivered size and rate, not the model's frame size.
    if (job.bitrate && *job.bitrate == "constant") {
        rate_control = media::Bitrate{media::estimate_bitrate(quality_text, job.out_w, job.out_h, rate_text)};
    }

    auto decoder = media::spawn_decoder(job.input, width, height, *trim, filters);
    if (!decoder) return outermost(decoder.error());
    media::ThreadedDecoder threaded_decoder = media::start_decoder_thread(std::move(*decoder));
    media::EncoderSettings settings;
    settings.output_path = part_path.string();
    settings.source_path = job.input;
    settings.trim = *trim;
    // The frame size is what the loop delivers and the output size is what the file should have. A
    // model that enlarges 1920 x 1080 four times delivers 7680 x 4320 even if the job asks for
    // 3840 x 2160.
    settings.frame_width = out_width;
    settings.frame_height = out_height;
    settings.output_width = job.out_w;
    settings.output_height = job.out_h;
    settings.frame_rate = rate_text;
    settings.codec = job.codec;
    settings.audio = audio_mode;
    settings.rate = rate_control;
    auto encoder = media::spawn_encoder(settings);
    if (!encoder) return outermost(encoder.error());
    media::ThreadedEncoder threaded_encoder = media::start_encoder_thread(std::move(*encoder));

    FrameLoopContext context;
    context.decoder = &threaded_decoder;
    context.encoder = &threaded_encoder;
    context.sessions = &models->sessions;
    context.kind = models->kind;
    context.grid = grid;
    // Only the recurrent engine has square tiles, for which the width alone is enough; the grid
    // carries both sides.
    context.tile_side = models->tile_w;
    context.width = width;
    context.height = height;
    context.out_width = out_width;
    context.out_height = out_height;
    context.model_scale = models->model_scale;
    // Three floats per pixel, so 1920 x 1080 takes 6,220,800 values. The recurrent model also
    // needs the previous input at this size and the previous output at the enlarged one.
    context.current.assign(width * height * 3, 0.0f);
    if (models->kind == ModelKind::Recurrent) {
        context.recurrent.previous_input.assign(width * height * 3, 0.0f);
        context.recurrent.previous_output.assign(out_width * out_height * 3, 0.0f);
    }
    // The first star opens the Result and the second the optional; a null pointer tells the loop
    // that faces are off.
    context.faces = *faces ? &**faces : nullptr;
    context.face_strength = job.face_strength;
    context.interpolator = interpolator ? &*interpolator : nullptr;
    context.ratio = rate.ratio;
    context.cancel = job.cancel;
    context.expected_frames = expected_frames;
    context.events = job.host;
    context.job_id = job.job_id;
    // Taken after loading and start-up, so time measured from it leaves out downloads and model
    // opening.
    context.start = std::chrono::steady_clock::now();
    const Status loop = run_frame_loop(context);

    // Recorded before the result is examined, so failed and cancelled jobs also report how far
    // they got.
    if (job.telemetry) {
        std::lock_guard lock(job.telemetry->mutex);
        job.telemetry->frames_done = context.frames_written;
    }
    if (!loop) {
        // Stop ffmpeg before removing what it was writing.
        { media::ThreadedEncoder drop = std::move(threaded_encoder); }
        { media::ThreadedDecoder drop = std::move(threaded_decoder); }
        // The error code form does not throw, and its result is ignored so that the loop's own
        // error is the one reported.
        std::error_code ec;
        fs::remove(part_path, ec);
        return outermost(loop.error());
    }
    std::error_code ec;
    // Until this succeeds, nothing from this job appears under the final name, and the host is not
    // told to allow it.
    fs::rename(part_path, job.output, ec);
    if (ec) return make_error(ErrorCode::Io, io_error_text(ec));
    job.host->allow_output(job.output);
    // Both numbers are the estimate, so the display ends at 100 percent even if the frames written
    // differ slightly from it.
    emit_progress(*job.host, job.job_id, expected_frames, expected_frames, 0.0, 0.0, "done");
    return job.output;
}

}  // namespace qrv::engine

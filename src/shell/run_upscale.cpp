/*
 * Carries one export from the page's JSON to its final reply. read_upscale_args checks the
 * arguments and fills the job; run_upscale then registers it for cancelling, adds folders and
 * preferences, runs it on the calling thread and reports the outcome to telemetry. Registration
 * comes after the arguments are accepted and is undone once the job ends, whether it succeeded,
 * failed or threw a standard exception.
 */
#include "shell/run_upscale.h"

#include <chrono>
#include <cstdint>

#include "catalog/model_files.h"
#include "jobs/job_registry.h"
#include "settings/prefs.h"
#include "shell/command_args.h"

namespace qrv::shell {
namespace fs = std::filesystem;

// Stops at the first bad argument, so the order of the reads decides which error the page sees.
// The job is filled in after all the reads have succeeded.
Result<UpscaleRequest> read_upscale_args(const Json& args) {
    const CommandArgs a(args, "run_upscale");
    UpscaleRequest request;
    jobs::UpscaleJob& job = request.job;
    auto job_id = a.text("jobId");
    if (!job_id) return job_id.error();
    auto input = a.text("input");
    if (!input) return input.error();
    auto output = a.text("output");
    if (!output) return output.error();
    auto model_name = a.text("modelName");
    if (!model_name) return model_name.error();
    auto scale = a.u64("scale");
    if (!scale) return scale.error();
    // The upper bound is the job's: "Output larger than 8K is not supported", which the page words.
    auto out_w = a.u64_within("outW", 1, UINT64_MAX);
    if (!out_w) return out_w.error();
    auto out_h = a.u64_within("outH", 1, UINT64_MAX);
    if (!out_h) return out_h.error();
    auto trim_start = a.optional_number("trimStart");
    if (!trim_start) return trim_start.error();
    auto trim_end = a.optional_number("trimEnd");
    if (!trim_end) return trim_end.error();
    // What the encoder can make, and the page's audio choices.
    auto codec = a.one_of("codec", {"h264", "h265", "prores"});
    if (!codec) return codec.error();
    auto audio = a.one_of("audio", {"copy", "denoise", "none"});
    if (!audio) return audio.error();
    auto quality = a.optional_text("quality");
    if (!quality) return quality.error();
    auto bitrate = a.optional_text("bitrate");
    if (!bitrate) return bitrate.error();
    // Required, null accepted: an interface that forgot its settings must not get the defaults.
    auto fx = a.json("fx");
    if (!fx) return fx.error();

    job.job_id = *job_id;
    job.input = *input;
    job.output = *output;
    job.model_name = *model_name;
    job.scale = *scale;
    job.out_w = *out_w;
    job.out_h = *out_h;
    job.trim_start = *trim_start;
    job.trim_end = *trim_end;
    job.codec = *codec;
    job.audio = *audio;
    job.quality = *quality;
    job.bitrate = *bitrate;
    job.fx = jobs::read_fx(*fx);
    // The bounds check reports in the job's own words; a.invalid wraps that as an argument error,
    // so it names the key "fx" like the other refusals.
    if (auto bounded = jobs::check_fx_bounds(job.fx); !bounded) {
        return a.invalid("fx", "invalid value: " + bounded.error().message);
    }
    request.stabilization = job.fx.stabilization.on;
    return request;
}

// Nothing is normalised: with app data "/d", "/d/previews/a.mp4" matches, but
// "/d/x/../previews/a.mp4" does not. A bare file name has no parent and is no preview, nor is an
// output whose folder does not exist or cannot be examined.
bool is_preview_output(const fs::path& output, const fs::path& app_data) {
    const fs::path parent = output.parent_path();
    if (parent.empty()) return false;
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) return false;
    return parent == app_data / "previews";
}

Result<Json> run_upscale(const Json& args, jobs::JobHost& host) {
    auto request = read_upscale_args(args);
    if (!request) return request.error();
    jobs::UpscaleJob& job = request->job;
    // From here on cancel_upscale can reach the job, even while the preferences are still loading.
    // The returned flag is what the job watches.
    job.cancel = jobs::register_job(job.job_id);
    job.app_data_folder = settings::app_data_dir();
    const settings::Prefs prefs = settings::load_prefs(job.app_data_folder);
    job.models_folder = catalog::models_folder(job.app_data_folder, prefs);
    job.execution_provider = prefs.execution_provider;
    job.tile_override = prefs.tile_size;
    job.preview = is_preview_output(job.output, job.app_data_folder);
    // A borrowed pointer: the host must outlive this call, which blocks until the job is done.
    job.host = &host;
    const auto started = std::chrono::steady_clock::now();

    Json props = Json::object();
    props["scale"] = job.scale;
    // The shorter side gives the size class regardless of orientation: 3840x2160 counts as 2160
    // and 1080x1920 as 1080.
    props["out_class"] = std::min(job.out_w, job.out_h);
    props["codec"] = job.codec;
    props["interpolation"] = job.fx.interpolation.has_value();
    props["face_recovery"] = job.fx.face_recovery;
    props["stabilization"] = request->stabilization;
    // Left out when enhancement is off, since the page sends a model name in any case and it would
    // be counted as used.
    if (job.fx.enhancement_on) props["model"] = job.model_name;
    // Set before the job starts, so the job finds the properties in place and can add to the same
    // record.
    job.telemetry = std::make_shared<telemetry::JobTelemetry>();
    job.telemetry->props = std::move(props);

    // A Result needs a value from the start; both the normal path and the handler below replace
    // this one.
    Result<std::string> result = make_error(ErrorCode::Other, "upscale job failed");
    try {
        // An exception becomes an ordinary error here. Otherwise it would skip the steps below,
        // leaving the id registered and the outcome unreported.
        result = jobs::run_upscale_job(job);
    } catch (const std::exception& e) {
        result = make_error(ErrorCode::Other, std::string("upscale job failed: ") + e.what());
    }
    jobs::unregister_job(job.job_id);
    {
        // The record has its own mutex, so it is held while the outcome is read from it. The block
        // releases it before the reply is built.
        std::lock_guard lock(job.telemetry->mutex);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        telemetry::track_export_outcome(result, job.preview, elapsed, *job.telemetry);
    }
    if (!result) return make_error(result.error().code, result.error().message);
    return Json(*result);
}

}  // namespace qrv::shell

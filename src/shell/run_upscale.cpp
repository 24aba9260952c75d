#include "shell/run_upscale.h"

#include <chrono>

#include "catalog/model_files.h"
#include "engine/job_registry.h"
#include "settings/prefs.h"
#include "shell/command_args.h"

namespace qrv::shell {
namespace fs = std::filesystem;

Result<UpscaleRequest> read_upscale_args(const Json& args) {
    const CommandArgs a(args, "run_upscale");
    UpscaleRequest request;
    engine::UpscaleJob& job = request.job;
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
    auto out_w = a.u64("outW");
    if (!out_w) return out_w.error();
    auto out_h = a.u64("outH");
    if (!out_h) return out_h.error();
    auto trim_start = a.optional_number("trimStart");
    if (!trim_start) return trim_start.error();
    auto trim_end = a.optional_number("trimEnd");
    if (!trim_end) return trim_end.error();
    auto codec = a.text("codec");
    if (!codec) return codec.error();
    auto audio = a.text("audio");
    if (!audio) return audio.error();
    auto quality = a.optional_text("quality");
    if (!quality) return quality.error();
    auto bitrate = a.optional_text("bitrate");
    if (!bitrate) return bitrate.error();
    auto fx = a.optional_json("fx");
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
    job.fx = fx->value_or(Json(nullptr));

    const Json* enhancement_on = json_at(job.fx, {"enhancement", "on"});
    job.enhancement_on = !(enhancement_on && enhancement_on->is_boolean()) || enhancement_on->get<bool>();
    const Json* interpolation = json_at(job.fx, {"interpolation"});
    job.interpolation = engine::parse_interpolation(interpolation ? *interpolation : Json(nullptr));
    const Json* face_on = json_at(job.fx, {"enhancement", "faceRecovery", "on"});
    if (job.enhancement_on && face_on && face_on->is_boolean() && face_on->get<bool>()) {
        job.face_recovery = true;
        const Json* strength = json_at(job.fx, {"enhancement", "faceRecovery", "strength"});
        const double s = strength && strength->is_number() ? strength->get<double>() : 50.0;
        job.face_strength = static_cast<float>(s / 100.0);
    }
    const Json* stabilization = json_at(job.fx, {"stabilization", "on"});
    request.stabilization = stabilization && stabilization->is_boolean() && stabilization->get<bool>();
    return request;
}

bool is_preview_output(const fs::path& output, const fs::path& app_data) {
    const fs::path parent = output.parent_path();
    if (parent.empty()) return false;
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) return false;
    return parent == app_data / "previews";
}

Result<Json> run_upscale(const Json& args, engine::JobHost& host) {
    auto request = read_upscale_args(args);
    if (!request) return request.error();
    engine::UpscaleJob& job = request->job;
    job.cancel = engine::register_job(job.job_id);
    job.app_data_folder = settings::app_data_dir();
    const settings::Prefs prefs = settings::load_prefs(job.app_data_folder);
    job.models_folder = catalog::models_folder(job.app_data_folder, prefs);
    job.execution_provider = prefs.execution_provider;
    job.tile_override = prefs.tile_size;
    job.preview = is_preview_output(job.output, job.app_data_folder);
    job.host = &host;
    const auto started = std::chrono::steady_clock::now();

    Json props = Json::object();
    props["scale"] = job.scale;
    props["out_class"] = std::min(job.out_w, job.out_h);
    props["codec"] = job.codec;
    props["interpolation"] = job.interpolation.has_value();
    props["face_recovery"] = job.face_recovery;
    props["stabilization"] = request->stabilization;
    if (job.enhancement_on) props["model"] = job.model_name;
    job.telemetry = std::make_shared<telemetry::JobTelemetry>();
    job.telemetry->props = std::move(props);

    Result<std::string> result = make_error(ErrorCode::Other, "upscale job failed");
    try {
        result = engine::run_upscale_job(job);
    } catch (const std::exception& e) {
        result = make_error(ErrorCode::Other, std::string("upscale job failed: ") + e.what());
    }
    engine::unregister_job(job.job_id);
    {
        std::lock_guard lock(job.telemetry->mutex);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        telemetry::track_export_outcome(result, job.preview, elapsed, *job.telemetry);
    }
    if (!result) return make_error(result.error().code, result.error().message);
    return Json(*result);
}

}  // namespace qrv::shell

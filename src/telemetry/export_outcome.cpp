// The one outcome event of every upscale run, computed from the job's raw numbers before the
// schema turns them into labels.
#include <cmath>

#include "telemetry/telemetry.h"

namespace qrv::telemetry {
namespace {

// An absent key stays absent in the target and does not become null.
void copy_if_present(const Json& from, Json& to, const char* key) {
    if (from.is_object() && from.contains(key)) to[key] = from.at(key);
}

// JSON has no NaN or infinity; such a value becomes null, which apply_kind drops as not a number.
Json real(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

// Makes one track_event call per run. A failed preview shares export_failed and export_cancelled
// with real exports and is told apart by kind; success splits into preview_rendered and
// export_completed.
void track_export_outcome(const Result<std::string>& result, bool preview, double elapsed_s,
                          const JobTelemetry& record) {
    std::optional<std::string> code;
    if (!result) code = classify_command_error("run_upscale", result.error());
    const double frames = static_cast<double>(record.frames_done);
    const double fps = elapsed_s > 0 ? frames / elapsed_s : 0.0;
    // A number under duration_bucket is the raw length, not yet a label, so it can be divided by
    // below.
    std::optional<double> duration;
    if (record.props.is_object()) {
        auto it = record.props.find("duration_bucket");
        if (it != record.props.end() && it->is_number()) duration = it->get<double>();
    }
    std::string name;
    Json props = Json::object();
    if (code) {
        copy_if_present(record.props, props, "model");
        copy_if_present(record.props, props, "out_class");
        props["kind"] = preview ? "preview" : "export";
        if (*code == "cancelled") {
            // 50 of 200 frames give 25; a total of 0 gives 0 and avoids the division.
            props["progress_pct"] =
                record.frames_total > 0 ? real(frames * 100.0 / static_cast<double>(record.frames_total)) : Json(0.0);
            name = "export_cancelled";
        } else {
            props["error_code"] = *code;
            name = "export_failed";
        }
    } else {
        if (preview) {
            for (const char* key : {"model", "scale", "out_class"}) copy_if_present(record.props, props, key);
            name = "preview_rendered";
        } else {
            if (record.props.is_object()) props = record.props;
            name = "export_completed";
        }
        props["elapsed_s"] = real(elapsed_s);
        props["fps_achieved"] = real(fps);
        // Needs a positive length: 600 s spent on a 120 s video gives 5 minutes per video minute.
        if (duration && *duration > 0) props["min_per_video_min"] = real(elapsed_s / *duration);
        if (!preview) props["frames_bucket"] = real(frames);
    }
    track_event(name, std::move(props));
}

}  // namespace qrv::telemetry

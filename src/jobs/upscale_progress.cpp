/*
 * Packs a job's progress figures into a JSON object and emits it as one event.
 */
#include "jobs/upscale_progress.h"

namespace qrv::jobs {

Json upscale_progress_json(const UpscaleProgress& p) {
    Json json = Json::object();
    json["job_id"] = p.job_id;
    json["frame"] = p.frame;
    json["total"] = p.total;
    json["fps"] = p.fps;        // the writers turn NaN and infinities into null
    json["eta_secs"] = p.eta_secs;
    json["stage"] = p.stage;
    return json;
}

void emit_progress(catalog::EventSink& events, const std::string& job_id, std::uint64_t frame, std::uint64_t total,
                   double fps, double eta_secs, const std::string& stage) {
    // The braces fill UpscaleProgress by position, so these values must keep the order of its
    // fields; swapping fps and eta_secs would still compile.
    events.emit("upscale-progress", upscale_progress_json({job_id, frame, total, fps, eta_secs, stage}));
}

}  // namespace qrv::jobs

#pragma once
// The "upscale-progress" event and how a job reaches the interface.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "catalog/event_sink.h"

namespace qrv::jobs {

struct UpscaleProgress {
    std::string job_id;
    std::uint64_t frame = 0;   // output frames written so far
    std::uint64_t total = 0;   // expected output frames (0 before they are known)
    double fps = 0.0;
    double eta_secs = 0.0;
    std::string stage;         // "loading_model", "download:...", "processing", "done"
};

// {job_id, frame, total, fps, eta_secs, stage} in this order; non-finite numbers as null.
[[nodiscard]] Json upscale_progress_json(const UpscaleProgress& progress);

// What a job needs of the desktop shell: events to the interface (from the job's thread) and
// letting the interface load the finished file. Failures are the host's to ignore.
class JobHost : public catalog::EventSink {
public:
    virtual void allow_output(const std::filesystem::path& output) = 0;
};

// Sends one "upscale-progress" event.
void emit_progress(catalog::EventSink& events, const std::string& job_id, std::uint64_t frame, std::uint64_t total,
                   double fps, double eta_secs, const std::string& stage);

}  // namespace qrv::jobs

#pragma once
// One upscale job of the desktop program, from the source file to the finished video: checks,
// models, frame counts and output rate, decoder filters, encoder settings, the frame loop, and the
// part file (part_file_path) moved into place (or deleted on failure or cancel).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel_flag.h"
#include "base/json.h"
#include "base/result.h"
#include "jobs/fx_settings.h"
#include "jobs/upscale_progress.h"
#include "telemetry/telemetry.h"

namespace qrv::jobs {

struct UpscaleJob {
    std::string input;
    std::string output;      // the encoder writes part_file_path(output), see part_file.h
    std::string job_id;
    std::string model_name;  // catalogue id; empty when enhancement is off
    std::uint64_t scale = 2;
    std::uint64_t out_w = 0, out_h = 0;
    std::optional<double> trim_start, trim_end;
    std::string codec = "h264";
    std::string audio = "copy";
    std::optional<std::string> quality;  // "high" when absent
    std::optional<std::string> bitrate;  // "constant" selects a computed bitrate
    FxSettings fx;                       // the interface's settings
    std::string execution_provider = "auto";
    std::uint64_t tile_override = 0;
    bool preview = false;
    std::filesystem::path app_data_folder;
    std::filesystem::path models_folder;
    CancelFlag cancel;
    std::shared_ptr<telemetry::JobTelemetry> telemetry;
    JobHost* host = nullptr;  // events to the interface; required
};

// Runs the job on the calling thread (blocks for its whole length). Gives the output path, or
// the error text the interface shows unchanged ("Cancelled" after a cancel request).
[[nodiscard]] Result<std::string> run_upscale_job(UpscaleJob& job);

}  // namespace qrv::jobs

#pragma once
// The run_upscale command: reads UpscaleArgs, registers the job so cancel_upscale can stop it,
// runs the upscale job, reports the outcome to analytics and answers with the output path.

#include <filesystem>

#include "base/json.h"
#include "base/result.h"
#include "jobs/upscale_job.h"

namespace qrv::shell {

// Everything run_upscale derives from its arguments before the job runs.
struct UpscaleRequest {
    jobs::UpscaleJob job;
    bool stabilization = false;
};

// Reads the arguments in table order (argument errors name the key and the command) and derives
// the job's settings from fx. Refuses an output width or height of 0, a codec other than "h264",
// "h265" or "prores", an audio mode other than "copy", "denoise" or "none", and an interpolation
// beyond jobs::check_fx_bounds. Registers nothing.
[[nodiscard]] Result<UpscaleRequest> read_upscale_args(const Json& args);

// True when `output`'s parent folder is <app_data>/previews (compared component by component).
[[nodiscard]] bool is_preview_output(const std::filesystem::path& output, const std::filesystem::path& app_data);

// The whole command. Blocks for the job's length (the shell runs it on its blocking pool).
// Gives the output path as a JSON string, or the job's error text.
[[nodiscard]] Result<Json> run_upscale(const Json& args, jobs::JobHost& host);

}  // namespace qrv::shell

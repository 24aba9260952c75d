#pragma once
// The upscale command's drivers: probe, tile choice, one inference session, then the job layer's
// shared frame loop (the part file, part_file_path, until the file is whole; removed on any failure,
// Ctrl-C included) with this program's header, progress and summary lines.

#include "base/result.h"
#include "cli/options.h"

namespace qrv::cli {

// Single-image models: overlapping tiles blended back.
[[nodiscard]] Status run_pipeline_tiled(const UpscaleOptions& options);
// Recurrent "fgnet" models: each tile also sees the previous frame and the previous output.
[[nodiscard]] Status run_pipeline_recurrent(const UpscaleOptions& options);

// Installs SIGINT/SIGTERM handlers that ask the running driver to stop after the current frame.
void install_interrupt_handlers() noexcept;

}  // namespace qrv::cli

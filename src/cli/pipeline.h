#pragma once
// The upscale command's drivers: probe, one inference session, an ffmpeg decoder and encoder, and
// every frame moved through the model on the calling thread. The output is written to
// "<output>.part" and moved into place only after the encoder finished cleanly; on any failure
// (Ctrl-C included) the partial file is removed.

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

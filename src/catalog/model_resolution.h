#pragma once
// The model file for a job: pick the catalogue file for a scale and check it is on disk; for a
// running job, download the model first when only the file is missing.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/cancel_flag.h"
#include "base/result.h"
#include "catalog/catalog_records.h"
#include "catalog/event_sink.h"
#include "catalog/model_download.h"

namespace qrv::catalog {

struct ResolvedModel {
    std::filesystem::path path;
    std::string arch;
    std::uint64_t tile = 0;   // the smaller side of the entry's tile
    std::uint64_t scale = 0;  // the scale of the chosen file (may differ from the one asked for)
};

inline constexpr std::string_view kModelNotInstalled = "Model not installed. Open File \xE2\x80\xBA Model manager.";

// Held for every model download in the process (all files of one model). Jobs poll it every
// 200 ms so a cancel ends their wait; the model manager waits without limit.
[[nodiscard]] std::mutex& model_download_lock();

// The `files` keys read as unsigned decimal numbers (an optional leading '+'), in the map's key
// order; empty, non-digit and overflowing keys are left out.
[[nodiscard]] std::vector<std::uint64_t> numeric_scale_keys(const CatalogModel& model);

// Loads the catalogue, finds `id` ("unknown model '{id}'"), chooses the first numeric key >= the
// requested scale, else the largest; the files entry for that number (the key as written, so "02"
// works) must have a digest-named file on disk, else kModelNotInstalled. Only a file that a
// verified download or adoption put there is ever returned. Reads files only.
[[nodiscard]] Result<ResolvedModel> resolve_model(const std::filesystem::path& app_data,
                                                  const std::filesystem::path& models, const std::string& id,
                                                  std::uint64_t requested_scale);

// resolve_model; when the file is missing, downloads the model under model_download_lock with
// stage texts "download::{name}" then "download:{pct}:{name}", the analytics events of a download
// (source "job") and "models-changed" after success, then resolves again. Errors: the outermost
// message only ("Cancelled" when the flag is set while waiting or downloading). Blocking; runs on
// the job's worker thread.
[[nodiscard]] Result<ResolvedModel> download_model_job(EventSink& events, const std::filesystem::path& app_data,
                                                       const std::filesystem::path& models, const std::string& id,
                                                       std::uint64_t requested_scale, const CancelFlag& cancel,
                                                       const DownloadStageSink& stages);

// Waits for the lock (polling every 200 ms while watching `cancel`), then runs
// download_model_files with a sink that turns reports into stage texts.
[[nodiscard]] Status download_model_locked(const std::filesystem::path& models, const CatalogModel& model,
                                           const CancelFlag& cancel, const DownloadStageSink& stages);

// The job's sink: nothing for total 0 or a final report; else "download:{received*100/total}:{name}".
void report_job_download_progress(const DownloadStageSink& stages, const CatalogModel& model,
                                  const ModelProgress& progress);

}  // namespace qrv::catalog

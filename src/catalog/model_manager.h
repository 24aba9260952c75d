#pragma once
// The model manager's command bodies: models_apply (install the selection, uninstall the rest)
// and models_space (free bytes where the models live).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "catalog/catalog_records.h"
#include "catalog/event_sink.h"
#include "catalog/model_download.h"

namespace qrv::catalog {

// A selected model that was not installed when the command started (analytics only).
struct PendingDownload {
    std::string id;
    double size_bytes = 0;
    std::chrono::steady_clock::time_point start;
};

// Command models_catalog, the blocking part: reads the data folder and prefs.json (manifest_url,
// models_dir) and runs models_catalog_work. Run it on the worker pool.
[[nodiscard]] CatalogResult models_catalog();
// The reply: hands the listed ids to analytics (when its handle exists) and writes the compact
// CatalogResult. `result` absent means the worker task died: no models, "catalogue task failed".
[[nodiscard]] std::string respond_models_catalog(std::optional<CatalogResult> result);

// Command models_apply: reads the data folder and prefs.json, then models_apply_work. Reply null
// on success, else the error text. Blocking; run it on the worker pool.
[[nodiscard]] Status models_apply(EventSink& events, const std::vector<std::string>& selected);

// Loads the catalogue, lists pending downloads (analytics "model_download_started", source
// "manager"), runs apply_models, and on failure sends "model_download_failed" for every entry
// still pending. The error is the outermost message only.
[[nodiscard]] Status models_apply_work(EventSink& events, const std::filesystem::path& app_data,
                                       const std::filesystem::path& models, const std::vector<std::string>& selected);

// Under model_download_lock (waiting without limit): downloads each selected id in the order
// given ("unknown model {}" for an id not in the catalogue), then uninstalls every catalogue model
// not selected. Uninstalling deletes only this program's own files in the model's folder (model
// file names and their ".part" files), then the folder when that leaves it empty; a failed
// deletion is "removing {folder}". Progress goes out as "models-progress" events.
[[nodiscard]] Status apply_models(const std::filesystem::path& models, const std::vector<CatalogModel>& catalog,
                                  const std::vector<std::string>& selected, std::vector<PendingDownload>& pending,
                                  EventSink& events);

// The sink of apply_models: a successful final report removes the model's pending entry and sends
// "model_download_completed"; every report is emitted as "models-progress".
void on_model_progress(std::vector<PendingDownload>& pending, EventSink& events, const ModelProgress& progress);

// Deletes this program's files in one model folder, then the folder if empty. Error "removing {}".
[[nodiscard]] Status remove_model_folder(const std::filesystem::path& folder);

// Creates the models folder (reading prefs.json for it) and gives the bytes free on its volume.
// Errors: the file system's text, or the free-space query's. Blocking file-system calls only.
[[nodiscard]] Result<std::uint64_t> models_space();
// The same for a given models folder.
[[nodiscard]] Result<std::uint64_t> models_space_in(const std::filesystem::path& models);
// {"available_bytes": n}, or the error unchanged.
[[nodiscard]] Result<Json> respond_models_space(const Result<std::uint64_t>& space);

}  // namespace qrv::catalog

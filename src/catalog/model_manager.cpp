/*
 * Carries out the model manager's commands: listing the catalogue, applying a selection and
 * measuring free space. The outer functions read the data folder and preferences, then hand plain
 * paths to inner functions that do the work. For a selection, models_apply_work lists the pending
 * downloads and apply_models downloads first and uninstalls afterwards. Both share one pending
 * list: on_model_progress takes finished models out of it, and what is left after an error is
 * reported as failed.
 */
#include "catalog/model_manager.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/file_io.h"
#include "base/http_client.h"
#include "catalog/catalog_fetch.h"
#include "catalog/model_files.h"
#include "catalog/model_resolution.h"
#include "platform/file_lock.h"
#include "settings/desktop_helpers.h"
#include "settings/prefs.h"
#include "telemetry/telemetry.h"

namespace qrv::catalog {
namespace fs = std::filesystem;

CatalogResult models_catalog() {
    const fs::path app_data = settings::app_data_dir();
    const settings::Prefs prefs = settings::load_prefs(app_data);
    return models_catalog_work(prefs.manifest_url, app_data, models_folder(app_data, prefs));
}

std::string respond_models_catalog(std::optional<CatalogResult> result) {
    if (!result) result = CatalogResult{{}, std::string("catalogue task failed")};
    if (auto* handle = telemetry::telemetry()) {
        std::vector<std::string> ids;
        for (const auto& model : result->models) ids.push_back(model.id);
        handle->set_installed_models(ids);
    }
    return serialize_catalog_result(*result);
}

Status models_apply(EventSink& events, const std::vector<std::string>& selected) {
    const fs::path app_data = settings::app_data_dir();
    const settings::Prefs prefs = settings::load_prefs(app_data);
    return models_apply_work(events, app_data, models_folder(app_data, prefs), selected);
}

Status models_apply_work(EventSink& events, const fs::path& app_data, const fs::path& models,
                         const std::vector<std::string>& selected) {
    const auto catalog = load_catalog(app_data, models);
    std::vector<PendingDownload> pending;
    // One start time serves every entry, so the duration of a later model also includes the
    // downloads before it and the wait for the lock.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& model : catalog) {
        const bool wanted = std::find(selected.begin(), selected.end(), model.id) != selected.end();
        // Walking the catalogue gives at most one entry per catalogue record even if `selected`
        // repeats an id. Ids unknown to the catalogue do not get here; apply_models rejects them.
        if (wanted && !model.installed) pending.push_back({model.id, static_cast<double>(model.size_bytes), now});
    }
    for (const auto& entry : pending) {
        telemetry::track_event("model_download_started",
                               Json{{"model", entry.id}, {"size_bucket", entry.size_bytes}, {"source", "manager"}});
    }
    auto applied = apply_models(models, catalog, selected, pending, events);
    if (applied) return {};
    const std::string text = applied.error().message;
    const std::string code = telemetry::classify_command_error("models_apply", applied.error());
    // The list has shrunk by now. With a, b and c pending, if a reports success and b fails, both
    // b and c get this event, although c was never begun.
    for (const auto& entry : pending) {
        telemetry::track_event("model_download_failed",
                               Json{{"model", entry.id}, {"source", "manager"}, {"error_code", code}});
    }
    return make_error(applied.error().code, text);
}

void on_model_progress(std::vector<PendingDownload>& pending, EventSink& events, const ModelProgress& progress) {
    if (progress.done && !progress.error) {
        // A model that was already installed when the command started has no entry, so its final
        // report sends no completion event.
        const auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.id == progress.id; });
        if (it != pending.end()) {
            const auto elapsed = std::chrono::steady_clock::now() - it->start;
            // The lower bound of 0 keeps a negative count from turning into a huge number in the
            // unsigned cast below.
            const auto seconds = std::max<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
            telemetry::track_event("model_download_completed",
                                   Json{{"model", it->id},
                                        {"size_bucket", it->size_bytes},
                                        {"source", "manager"},
                                        {"duration_s", static_cast<std::uint64_t>(seconds)}});
            // Erasing comes last because the event above still reads through `it`, which this call
            // invalidates.
            pending.erase(it);
        }
    }
    events.emit("models-progress", model_progress_json(progress));
}

Status remove_model_folder(const fs::path& folder) {
    const auto failed = [&] { return make_error(ErrorCode::Io, "removing " + folder.string()); };
    // Never under another process's running download; its lock file goes with the folder.
    auto lock = platform::lock_file(model_lock_path(folder), CancelFlag{});
    if (!lock) return failed();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return failed();
    // Paths are gathered first and deleted after the scan, because whether an iterator notices
    // entries removed during its walk is unspecified.
    std::vector<fs::path> ours;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return failed();
        // symlink_status looks at the link itself, so a link to a folder is not taken for a
        // folder; removing it later leaves its target alone.
        const auto status = it->symlink_status(ec);
        if (ec) return failed();
        // Only plain files (or links) with our names: a folder or foreign file is never touched.
        if (fs::is_directory(status)) continue;
        if (is_own_model_file_name(it->path().filename().string())) ours.push_back(it->path());
    }
    for (const auto& path : ours) {
        // A file that has already vanished is no error here. A real failure stops the loop, and
        // the files deleted before it stay deleted.
        fs::remove(path, ec);
        if (ec) return failed();
    }
    // A folder that still holds foreign files stays, and this counts as success.
    if (fs::is_empty(folder, ec) && !ec) {
        fs::remove(folder, ec);
        if (ec) return failed();
    }
    return {};
}

// Downloads come before removals so that a failed download leaves the unselected models on disk:
// with a installed and only b selected, an error in b returns before a is touched. The mutex
// covers both phases within this process; remove_model_folder adds a file lock against other
// processes.
Status apply_models(const fs::path& models, const std::vector<CatalogModel>& catalog,
                    const std::vector<std::string>& selected, std::vector<PendingDownload>& pending,
                    EventSink& events) {
    std::lock_guard lock(model_download_lock());
    http::Client client;
    const CancelFlag never_cancelled;
    const ModelProgressSink sink = [&](ModelProgress p) { on_model_progress(pending, events, p); };
    for (const auto& id : selected) {
        const auto model = std::find_if(catalog.begin(), catalog.end(), [&](const auto& m) { return m.id == id; });
        // Ids are checked one at a time, so models listed before an unknown id have already been
        // downloaded when this error returns.
        if (model == catalog.end()) return make_error(ErrorCode::ModelMissing, "unknown model " + id);
        if (auto downloaded = download_model_files(client, models, *model, never_cancelled, sink); !downloaded) {
            return downloaded;
        }
    }
    for (const auto& model : catalog) {
        if (std::find(selected.begin(), selected.end(), model.id) != selected.end()) continue;
        // The id becomes part of a path whose files get deleted, so one that fails validation must
        // not choose the folder.
        if (!is_valid_model_id(model.id)) continue;
        const fs::path folder = model_folder(models, model);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        if (auto removed = remove_model_folder(folder); !removed) return removed;
    }
    return {};
}

Result<std::uint64_t> models_space_in(const fs::path& models) {
    // The folder is created first so that the space query gets an existing path, even before the
    // first download.
    if (auto made = create_folders(models); !made) return made.error();
    return settings::free_disk_space(models);
}

Result<std::uint64_t> models_space() {
    const fs::path app_data = settings::app_data_dir();
    return models_space_in(models_folder(app_data, settings::load_prefs(app_data)));
}

Result<Json> respond_models_space(const Result<std::uint64_t>& space) {
    if (!space) return space.error();
    return Json{{"available_bytes", *space}};
}

}  // namespace qrv::catalog

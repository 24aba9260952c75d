/*
 * Finds the model file that a job should run, fetching it when it is not on disk. resolve_model
 * reads the catalogue, settles on a scale and checks for the digest-named file. download_model_job
 * calls it first, goes on to download_model_locked only for a ModelMissing error, and then
 * resolves again to get the path. Downloads take turns on the process-wide mutex from
 * model_download_lock, while resolving takes no lock.
 */
#include "catalog/model_resolution.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/http_client.h"
#include "catalog/catalog_fetch.h"
#include "catalog/model_files.h"
#include "telemetry/telemetry.h"

namespace qrv::catalog {
namespace fs = std::filesystem;
namespace {

// Accepts "2", "02" and "+2" as 2; a lone "+" is empty after the sign is dropped and gives no
// value.
std::optional<std::uint64_t> parse_scale_key(std::string_view key) {
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and passes, while 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The pointer refers into `catalog`, so it is valid only while that vector lives unchanged.
const CatalogModel* find_model(const std::vector<CatalogModel>& catalog, const std::string& id) {
    for (const auto& model : catalog) {
        if (model.id == id) return &model;
    }
    return nullptr;
}

Error unknown_model(const std::string& id) { return make_error(ErrorCode::ModelMissing, "unknown model '" + id + "'"); }
Error not_installed() { return make_error(ErrorCode::ModelMissing, std::string(kModelNotInstalled)); }

}  // namespace

std::mutex& model_download_lock() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together, so all callers share one mutex.
    static std::mutex lock;
    return lock;
}

std::vector<std::uint64_t> numeric_scale_keys(const CatalogModel& model) {
    std::vector<std::uint64_t> keys;
    for (const auto& [key, file] : model.files) {
        if (auto value = parse_scale_key(key)) keys.push_back(*value);
    }
    return keys;
}

Result<ResolvedModel> resolve_model(const fs::path& app_data, const fs::path& models, const std::string& id,
                                    std::uint64_t requested_scale) {
    const auto catalog = load_catalog(app_data, models);
    const CatalogModel* model = find_model(catalog, id);
    if (!model) return unknown_model(id);

    auto keys = numeric_scale_keys(*model);
    // The search below needs numeric order, which the order of text keys does not promise.
    std::sort(keys.begin(), keys.end());
    std::uint64_t scale = requested_scale;
    if (!keys.empty()) {
        const auto at_least = std::find_if(keys.begin(), keys.end(), [&](auto k) { return k >= requested_scale; });
        // With keys 2 and 4, a request for 1 gives 2, a request for 3 gives 4, and a request for 8
        // falls back to 4. Without numeric keys the requested scale stays, no entry matches it,
        // and the result is "not installed".
        scale = at_least != keys.end() ? *at_least : keys.back();
    }

    // The entry for that number as the catalogue writes it ("2", else e.g. "02"): its file is the
    // one the download verified. Without an entry, or without a digest to name the file by, there is
    // no verified file to use.
    const std::string scale_text = std::to_string(scale);
    // The exact spelling is tried first, so "2" wins over "02" when both exist.
    auto entry = model->files.find(scale_text);
    if (entry == model->files.end()) {
        entry = std::find_if(model->files.begin(), model->files.end(),
                             [&](const auto& item) { return parse_scale_key(item.first) == scale; });
    }
    if (entry == model->files.end() || digest_prefix(entry->second.sha256).empty()) return not_installed();

    const fs::path path = model_file_path(models, model->id, entry->first, entry->second.sha256);
    std::error_code ec;
    if (!fs::exists(path, ec)) return not_installed();
    return ResolvedModel{path, model->arch, std::min(model->tile.first, model->tile.second), scale};
}

void report_job_download_progress(const DownloadStageSink& stages, const CatalogModel& model,
                                  const ModelProgress& progress) {
    // A total of 0 must leave here, because the next line divides by it.
    if (progress.total == 0 || progress.done) return;
    const std::uint64_t percent = progress.received * 100 / progress.total;
    stages("download:" + std::to_string(percent) + ":" + model.name);
}

Status download_model_locked(const fs::path& models, const CatalogModel& model, const CancelFlag& cancel,
                             const DownloadStageSink& stages) {
    std::unique_lock lock(model_download_lock(), std::try_to_lock);
    while (!lock.owns_lock()) {
        // The flag is read before each sleep, so a cancel ends the wait after about 200 ms at
        // most. If the mutex is free at once, this loop is skipped and the flag is left to
        // download_model_files.
        if (cancel.is_cancelled()) return cancelled_error();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        lock.try_lock();
    }
    http::Client client;
    return download_model_files(client, models, model, cancel,
                                [&](ModelProgress p) { report_job_download_progress(stages, model, p); });
}

Result<ResolvedModel> download_model_job(EventSink& events, const fs::path& app_data, const fs::path& models,
                                         const std::string& id, std::uint64_t requested_scale,
                                         const CancelFlag& cancel, const DownloadStageSink& stages) {
    auto resolved = resolve_model(app_data, models, id, requested_scale);
    if (resolved) return resolved;
    // ModelMissing covers both an unknown id and an absent file, so the catalogue is searched
    // again below to tell them apart. Other errors cannot be cured by a download and end the job.
    if (resolved.error().code != ErrorCode::ModelMissing) return make_error(resolved.error().code, resolved.error().message);

    const auto catalog = load_catalog(app_data, models);
    const CatalogModel* found = find_model(catalog, id);
    if (!found) return unknown_model(id);
    const CatalogModel model = *found;

    // Sent before waiting for the lock, so the job already shows this stage while another download
    // is running. The measured duration includes that wait too.
    stages("download::" + model.name);
    const auto start = std::chrono::steady_clock::now();
    const Json size_bucket = static_cast<double>(model.size_bytes);
    telemetry::track_event("model_download_started",
                           Json{{"model", model.id}, {"size_bucket", size_bucket}, {"source", "job"}});

    auto downloaded = download_model_locked(models, model, cancel, stages);
    if (!downloaded) {
        const std::string text = downloaded.error().message;
        // A cancel also takes this path, whether it came during the wait or the download, so it is
        // counted as a failed download.
        telemetry::track_event("model_download_failed",
                               Json{{"model", model.id},
                                    {"source", "job"},
                                    {"error_code", telemetry::classify_command_error("model_download", downloaded.error())}});
        return make_error(downloaded.error().code, text);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    telemetry::track_event("model_download_completed",
                           Json{{"model", model.id},
                                {"size_bucket", size_bucket},
                                {"source", "job"},
                                {"duration_s", static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0))}});
    events.emit("models-changed", nullptr);

    // Success of the download does not guarantee a result: if the entry chosen for the scale has
    // no usable digest, this still reports "not installed".
    auto again = resolve_model(app_data, models, id, requested_scale);
    if (!again) return make_error(again.error().code, again.error().message);
    return again;
}

}  // namespace qrv::catalog

/*
 * Gets the model catalogue from the network and keeps a copy on disk for when that fails.
 * fetch_catalog sends, parses, checks and only then writes, so a refused manifest cannot replace a
 * good copy. load_catalog reads the copy back more leniently, and models_catalog_work tries the
 * first and falls back on the second. Both bring the installed flags up to date as their last
 * step.
 */
#include "catalog/catalog_fetch.h"

#include <chrono>

#include "base/file_io.h"
#include "base/http_client.h"
#include "base/log.h"
#include "catalog/http_status_text.h"
#include "catalog/model_files.h"

namespace qrv::catalog {
namespace fs = std::filesystem;

fs::path models_json_path(const fs::path& app_data) { return app_data / "models.json"; }

Result<std::vector<CatalogModel>> fetch_catalog(const std::string& manifest_url, const fs::path& app_data,
                                                const fs::path& models) {
    // Checked before any connection is made; the client checks every redirect hop again.
    if (auto allowed = http::check_url_allowed(manifest_url); !allowed) return allowed.error();
    http::Request request;
    request.url = manifest_url;
    request.timeout = std::chrono::seconds(20);
    auto response = http::send(request);
    if (!response) return response.error();
    if (response->status >= 400) {
        return make_error(ErrorCode::Http, http_status_error_text(response->status, response->final_url));
    }
    auto manifest = deserialize_manifest(response->body);
    if (!manifest) return make_error(ErrorCode::Parse, "manifest is not valid JSON");
    // One bad id or scale key refuses the whole manifest here, whereas load_catalog drops just the
    // model concerned.
    for (const auto& model : manifest->models) {
        if (!is_valid_model_id(model.id)) {
            return make_error(ErrorCode::Invalid, "manifest has an invalid model id: " + model.id);
        }
        for (const auto& [key, file] : model.files) {
            if (!is_valid_scale_key(key)) {
                return make_error(ErrorCode::Invalid,
                                  "manifest model " + model.id + " has an invalid scale key: " + key);
            }
        }
    }
    if (auto made = create_folders(app_data); !made) return made.error();
    // The records are written out again rather than the received bytes, so members the reader does
    // not know are left out. This has to come before the models are moved out of the manifest
    // below.
    if (auto written = write_file_atomic(models_json_path(app_data), serialize_manifest_pretty(*manifest));
        !written) {
        return written.error();
    }
    std::vector<CatalogModel> list = std::move(manifest->models);
    refresh_installed(list, models);
    return list;
}

std::vector<CatalogModel> load_catalog(const fs::path& app_data, const fs::path& models) {
    std::vector<CatalogModel> list;
    auto bytes = read_regular_file(models_json_path(app_data), kDataFileLimit);
    // A missing file is normal before the first successful fetch and stays silent; other read
    // failures are logged. Either way the list is empty, as it is when the stored bytes do not
    // parse.
    if (!bytes && bytes.error().code != ErrorCode::NotFound) log::line("models.json: " + bytes.error().message);
    if (bytes) {
        auto manifest = deserialize_manifest(*bytes);
        if (manifest) {
            for (auto& model : manifest->models) {
                if (!is_valid_model_id(model.id)) continue;
                bool keys_ok = true;
                for (const auto& [key, file] : model.files) keys_ok = keys_ok && is_valid_scale_key(key);
                if (keys_ok) list.push_back(std::move(model));
            }
        }
    }
    refresh_installed(list, models);
    return list;
}

CatalogResult models_catalog_work(const std::string& manifest_url, const fs::path& app_data, const fs::path& models) {
    auto fetched = fetch_catalog(manifest_url, app_data, models);
    if (fetched) return CatalogResult{std::move(*fetched), std::nullopt};
    // A manifest that arrived but could not be stored counts as a failed fetch too: the stored
    // copy is returned with that message.
    return CatalogResult{load_catalog(app_data, models), fetched.error().message};
}

}  // namespace qrv::catalog

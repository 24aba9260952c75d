#pragma once
// Obtaining the catalogue: fetch the remote manifest (and keep it as models.json), load the stored
// copy, or both with the reason a fetch failed. Blocking; never takes the model download lock.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalog/catalog_records.h"

namespace qrv::catalog {

// app_data/"models.json".
[[nodiscard]] std::filesystem::path models_json_path(const std::filesystem::path& app_data);

// GET manifest_url (20 s), read and check the manifest, replace models.json, set `installed`.
// Errors (outermost message): a refused URL (only https, or http to loopback) or the HTTP
// client's text, an HTTP status text, "manifest is not valid JSON", "manifest has an invalid model
// id: {}", "manifest model {} has an invalid scale key: {}", a file-system text. Any failure
// before the write leaves models.json untouched.
[[nodiscard]] Result<std::vector<CatalogModel>> fetch_catalog(const std::string& manifest_url,
                                                              const std::filesystem::path& app_data,
                                                              const std::filesystem::path& models);

// models.json's valid entries with `installed` set; an empty list when there is nothing usable.
// Never fails and reports nothing.
[[nodiscard]] std::vector<CatalogModel> load_catalog(const std::filesystem::path& app_data,
                                                     const std::filesystem::path& models);

// fetch_catalog, else load_catalog with `fetch_error` set to the fetch's outermost message.
[[nodiscard]] CatalogResult models_catalog_work(const std::string& manifest_url,
                                                const std::filesystem::path& app_data,
                                                const std::filesystem::path& models);

}  // namespace qrv::catalog

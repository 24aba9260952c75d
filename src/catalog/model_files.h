#pragma once
// Where model files live: one folder per model under the models folder, each file named by its
// scale key and the start of its SHA-256 ("2x-0a1b2c3d4e5f.onnx"), ".onnx.part" while it downloads.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_records.h"
#include "settings/prefs.h"

namespace qrv::catalog {

// The models_dir setting when it holds a non-empty text (as it stands), else app_data/"models".
// An empty setting counts as unset, so the working folder is never used. Creates nothing.
[[nodiscard]] std::filesystem::path models_folder(const std::filesystem::path& app_data,
                                                  const settings::Prefs& prefs);
// The same with settings::app_data_dir().
[[nodiscard]] std::filesystem::path models_folder(const settings::Prefs& prefs);

// models_folder / model.id. The id is trusted here (catalogue readers drop invalid ids).
[[nodiscard]] std::filesystem::path model_folder(const std::filesystem::path& models, const CatalogModel& model);

// The first 12 characters of `sha256`, lower-cased, when they are all hexadecimal digits; else "".
[[nodiscard]] std::string digest_prefix(std::string_view sha256);

// models/id/"{key}x-{prefix}.onnx", or the short "{key}x.onnx" without a digest prefix. Pure.
[[nodiscard]] std::filesystem::path model_file_path(const std::filesystem::path& models, std::string_view id,
                                                    std::string_view key, std::string_view sha256);

// The file one download writes before it is verified: path + "." + token + ".part", e.g.
// "2x-0a1b2c3d4e5f.onnx.9f8e7d6c5b4a3921.part" (the token is 16 lower-case hex digits, random
// per download so two downloads never share a part file).
[[nodiscard]] std::filesystem::path part_file_path(const std::filesystem::path& path, std::string_view token);

// The lock file in a model's folder that every process holds while it installs into the folder.
[[nodiscard]] std::filesystem::path model_lock_path(const std::filesystem::path& model_folder);

// True when `entry` is an older file for the same key as the newly installed `new_file`:
// another path, a name ending ".onnx" that is "{key}x.onnx" or starts "{key}x-".
[[nodiscard]] bool is_stale_model_file(const std::filesystem::path& entry, const std::filesystem::path& new_file,
                                       std::string_view key);

// True for names this program writes into a model folder: "{digits}x.onnx",
// "{digits}x-{12 hex}.onnx", either with ".part" or ".{16 hex}.part" appended, and the folder's
// lock file. Used to delete only our own files.
[[nodiscard]] bool is_own_model_file_name(std::string_view name);

// Adopts short-named files whose content digest equals the catalogue's (renamed to the hashed
// name), then sets each model's `installed`: at least one file and every hashed path present.
// Never fails; a failed adoption rename writes "adopt {}: {}" to stderr.
void refresh_installed(std::vector<CatalogModel>& models, const std::filesystem::path& models_dir);

}  // namespace qrv::catalog

/*
 * Decides where a model's files lie, which names count as this program's own, and whether a model
 * is installed. model_file_path builds the digest-based name; refresh_installed looks for it on
 * disk and renames older short-named files to it, while is_stale_model_file and
 * is_own_model_file_name recognise the same scheme from a name alone. A change to the name format
 * must therefore be made in all of them.
 */
#include "catalog/model_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/unique_fd.h"

namespace qrv::catalog {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLockFileName = ".download.lock";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Follows links, so a dangling link counts as absent, and so does a path whose check fails.
bool exists_any(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

}  // namespace

fs::path models_folder(const fs::path& app_data, const settings::Prefs& prefs) {
    if (prefs.models_dir && !prefs.models_dir->empty()) return fs::path(*prefs.models_dir);
    return app_data / "models";
}

fs::path models_folder(const settings::Prefs& prefs) { return models_folder(settings::app_data_dir(), prefs); }

fs::path model_folder(const fs::path& models, const CatalogModel& model) { return models / model.id; }

std::string digest_prefix(std::string_view sha256) {
    if (sha256.size() < 12) return {};
    const std::string_view head = sha256.substr(0, 12);
    for (char c : head) {
        if (!is_hex_digit(c)) return {};
    }
    return ascii_lower(head);
}

fs::path model_file_path(const fs::path& models, std::string_view id, std::string_view key, std::string_view sha256) {
    const std::string prefix = digest_prefix(sha256);
    std::string name(key);
    name += prefix.empty() ? "x.onnx" : "x-" + prefix + ".onnx";
    return models / std::string(id) / name;
}

fs::path part_file_path(const fs::path& path, std::string_view token) {
    fs::path part = path;
    // += lengthens the file name itself, where / would add a path component, so the part file lies
    // beside its target.
    part += "." + std::string(token) + ".part";
    return part;
}

fs::path model_lock_path(const fs::path& model_folder) { return model_folder / kLockFileName; }

bool is_stale_model_file(const fs::path& entry, const fs::path& new_file, std::string_view key) {
    if (entry == new_file) return false;
    const std::string name = entry.filename().string();
    if (!name.ends_with(".onnx")) return false;
    const std::string short_name = std::string(key) + "x.onnx";
    // The "x" after the key keeps neighbours apart: key "2" matches "2x-0a1b2c3d4e5f.onnx" but not
    // "22x-0a1b2c3d4e5f.onnx".
    const std::string hashed_start = std::string(key) + "x-";
    return name == short_name || name.starts_with(hashed_start);
}

// Strips the name from its end. "2x-0a1b2c3d4e5f.onnx.9f8e7d6c5b4a3921.part" loses ".part", then
// the 17 characters of dot and token, then ".onnx"; the remaining "2x-0a1b2c3d4e5f" must be
// digits, "x" and an optional dash with 12 lower-case hex digits.
bool is_own_model_file_name(std::string_view name) {
    if (name == kLockFileName) return true;
    if (name.ends_with(".part")) {
        name.remove_suffix(5);
        // A download's own token: ".{16 hex}" after ".onnx".
        const std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos && name.size() - dot == 17 &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(), is_lower_hex_digit)) {
            name = name.substr(0, dot);
        }
    }
    if (!name.ends_with(".onnx")) return false;
    name.remove_suffix(5);
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0 || digits >= name.size() || name[digits] != 'x') return false;
    const std::string_view rest = name.substr(digits + 1);
    if (rest.empty()) return true;
    if (rest.size() != 13 || rest[0] != '-') return false;
    for (char c : rest.substr(1)) {
        if (!is_lower_hex_digit(c)) return false;
    }
    return true;
}

// Adoption runs as a first pass so that files renamed there already count in the second. The
// second pass checks presence only and hashes nothing.
void refresh_installed(std::vector<CatalogModel>& models, const fs::path& models_dir) {
    for (const auto& model : models) {
        for (const auto& [key, file] : model.files) {
            const fs::path legacy = models_dir / model.id / (key + "x.onnx");
            const fs::path hashed = model_file_path(models_dir, model.id, key, file.sha256);
            // The two paths are equal when the digest gives no prefix, which leaves nothing to
            // rename. A hashed file that already exists is not replaced.
            if (legacy == hashed || exists_any(hashed)) continue;
            std::error_code ec;
            if (!fs::is_regular_file(legacy, ec)) continue;  // follows links: a link counts by its target
            // O_NONBLOCK keeps the open from hanging should the path have become a pipe since the
            // check above.
            UniqueFd fd(::open(legacy.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (!fd) continue;
            const auto digest = sha256_file_hex(fd.get());
            if (!digest || *digest != ascii_lower(file.sha256)) continue;
            // After a failed rename the hashed path is still absent, so the second pass marks the
            // model as not installed.
            fs::rename(legacy, hashed, ec);
            if (ec) log::line("adopt " + legacy.string() + ": " + io_error_text(ec));
        }
    }
    for (auto& model : models) {
        bool installed = !model.files.empty();
        for (const auto& [key, file] : model.files) {
            if (!exists_any(model_file_path(models_dir, model.id, key, file.sha256))) {
                installed = false;
                break;
            }
        }
        model.installed = installed;
    }
}

}  // namespace qrv::catalog

/*
 * Keeps lists of resolved folders and files under one mutex and answers whether a requested path
 * falls inside them. Grants and lookups pass through the same canonicalisation, so stored and
 * requested paths can be compared component by component. Disk queries run before the lock is
 * taken, so a slow file system does not hold up other threads at the mutex.
 */
#include "shell/asset_scope.h"

#include <algorithm>
#include <cstdlib>

#include "base/file_io.h"

namespace qrv::shell {
namespace fs = std::filesystem;
namespace {

Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return io_error(ec);
    return resolved;
}

// True when `inner` equals `outer` or lies below it (whole path components).
bool is_within(const fs::path& inner, const fs::path& outer) {
    // The walk stops at the first differing component or at the shorter path's end, so reaching
    // the end of `outer` means it is a full prefix. "/data/ab" is not within "/data/a", because
    // "ab" and "a" differ as components.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

}  // namespace

AssetScope::AssetScope(std::vector<fs::path> forbidden_roots) {
    for (const auto& root : forbidden_roots) {
        auto resolved = canonical_path(root);
        // A root that cannot be resolved, for example because it does not exist, stays on the list
        // in its lexically normalised spelling.
        forbidden_.push_back(resolved ? *resolved : root.lexically_normal());
    }
}

Status AssetScope::allow_folder(const fs::path& folder) {
    auto resolved = canonical_path(folder);
    if (!resolved) return resolved.error().context("allowing " + folder.string());
    std::error_code ec;
    if (!fs::is_directory(*resolved, ec)) return make_error(ErrorCode::Invalid, "not a folder: " + folder.string());
    if (*resolved == resolved->root_path()) return make_error(ErrorCode::Invalid, "refused to allow the root folder");
    std::lock_guard lock(mutex_);
    for (const auto& root : forbidden_) {
        // The forbidden root is the inner path here. With "/home/u" forbidden, "/home" and
        // "/home/u" are refused, while "/home/u/clips" passes.
        if (is_within(root, *resolved)) {
            return make_error(ErrorCode::Invalid, "refused to allow " + resolved->string() + " whole");
        }
    }
    if (std::find(folders_.begin(), folders_.end(), *resolved) == folders_.end()) folders_.push_back(*resolved);
    return {};
}

Status AssetScope::allow_file(const fs::path& file) {
    auto resolved = canonical_path(file);
    if (!resolved) return resolved.error().context("allowing " + file.string());
    std::error_code ec;
    if (!fs::is_regular_file(*resolved, ec)) return make_error(ErrorCode::Invalid, "not a file: " + file.string());
    std::lock_guard lock(mutex_);
    if (std::find(files_.begin(), files_.end(), *resolved) == files_.end()) files_.push_back(*resolved);
    return {};
}

Result<fs::path> AssetScope::resolve(const fs::path& path) const {
    // fs::canonical would resolve a relative path against the current directory. Every refusal
    // here gives the same error, so the caller cannot tell a missing file from one outside the
    // scope.
    if (!path.is_absolute()) return make_error(ErrorCode::NotFound, "not found");
    auto resolved = canonical_path(path);
    if (!resolved) return make_error(ErrorCode::NotFound, "not found");
    std::error_code ec;
    if (!fs::is_regular_file(*resolved, ec)) return make_error(ErrorCode::NotFound, "not found");
    std::lock_guard lock(mutex_);
    if (std::find(files_.begin(), files_.end(), *resolved) != files_.end()) return *resolved;
    for (const auto& folder : folders_) {
        if (is_within(*resolved, folder)) return *resolved;
    }
    return make_error(ErrorCode::NotFound, "not found");
}

std::vector<fs::path> default_forbidden_roots() {
    std::vector<fs::path> roots;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Entries may repeat and are returned unresolved; the
    // AssetScope constructor resolves them.
    roots.emplace_back(tmp && *tmp ? tmp : "/tmp");
    roots.emplace_back("/tmp");
    roots.emplace_back("/var/tmp");
    roots.emplace_back("/dev/shm");
    if (const char* home = std::getenv("HOME"); home && *home) roots.emplace_back(home);
    return roots;
}

}  // namespace qrv::shell

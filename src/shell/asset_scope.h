#pragma once
// The allow-list of local files the page may load through the loopback media server: folders
// (recursively) and single files. Every check resolves symlinks first, so a link inside an
// allowed folder cannot reach outside it. Thread-safe.

#include <filesystem>
#include <mutex>
#include <vector>

#include "base/result.h"

namespace qrv::shell {

class AssetScope {
public:
    // `forbidden_roots`: folders that may never be allowed whole, nor any of their parents (the
    // shared temporary folder and the home folder). Files inside them may still be allowed one
    // by one.
    explicit AssetScope(std::vector<std::filesystem::path> forbidden_roots);

    // Fails for a folder that does not exist, "/", a forbidden root or a parent of one.
    [[nodiscard]] Status allow_folder(const std::filesystem::path& folder);
    // Fails for a path that is not an existing regular file (after resolving links).
    [[nodiscard]] Status allow_file(const std::filesystem::path& file);

    // The resolved path of `path` when it is an existing regular file inside the scope.
    [[nodiscard]] Result<std::filesystem::path> resolve(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> forbidden_;
    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::path> files_;
};

// The temporary folder ($TMPDIR, else /tmp) and the home folder, resolved.
[[nodiscard]] std::vector<std::filesystem::path> default_forbidden_roots();

}  // namespace qrv::shell

#include "platform/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/file_io.h"

namespace qrv::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> passwd_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

}  // namespace

Result<fs::path> user_data_dir() {
    // The XDG rules: a relative XDG_DATA_HOME is invalid and is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        return fs::path(home) / ".local" / "share";
    }
    if (auto home = passwd_home()) return *home / ".local" / "share";
    return make_error(ErrorCode::Invalid, "neither XDG_DATA_HOME nor HOME is set and the user has no home folder");
}

Status create_private_folders(const fs::path& dir) {
    if (dir.empty()) return {};
    // Walk down from the root so only the folders made here get 0700.
    fs::path current;
    for (const auto& part : dir) {
        current /= part;
        if (part == current.root_path() || part.empty()) continue;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        const int err = errno;
        if (err == EEXIST) {
            struct stat st{};
            if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return errno_error(ENOTDIR);
        }
        // A parent we may not write to but that exists (e.g. "/home") is fine.
        struct stat st{};
        if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return errno_error(err);
    }
    return {};
}

}  // namespace qrv::platform

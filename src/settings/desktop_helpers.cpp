#include "settings/desktop_helpers.h"

#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "platform/desktop_open.h"

namespace qrv::settings {
namespace fs = std::filesystem;

namespace {

// RFC 3986 scheme followed by "://".
bool looks_like_url(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// An absolute form of a file path, so it always begins with "/" and can never read as an option.
Result<fs::path> absolute_path(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) return io_error(ec);
    return absolute;
}

}  // namespace

bool is_openable_http_url(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

Status open_http_url(std::string_view url) {
    if (!is_openable_http_url(url)) return make_error(ErrorCode::Invalid, "refused non-http URL");
    return platform::open_with_desktop(std::string(url));
}

Status open_with_default_app(const std::string& path_or_url) {
    if (path_or_url.empty()) return make_error(ErrorCode::Invalid, "nothing to open");
    if (looks_like_url(path_or_url)) return platform::open_with_desktop(path_or_url);
    auto absolute = absolute_path(path_or_url);
    if (!absolute) return std::move(absolute).error();
    return platform::open_with_desktop(absolute->string());
}

Status open_in_notepad(const fs::path& file) {
    if (file.empty()) return make_error(ErrorCode::Invalid, "nothing to open");
    auto absolute = absolute_path(file);
    if (!absolute) return std::move(absolute).error();
    return platform::open_with_desktop(absolute->string());
}

void reveal_in_explorer(const fs::path& file) {
    auto absolute = absolute_path(file);
    if (file.empty() || !absolute) return;
    // The D-Bus call may take a moment; the caller (often the UI thread) never waits for it.
    try {
        std::thread([path = std::move(*absolute)]() noexcept {
            try {
                (void)platform::reveal_in_file_manager(path);
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the reveal is dropped, as any failure of it is.
    }
}

Result<std::uint64_t> free_disk_space(const fs::path& folder) { return platform::free_disk_space(folder); }

bool is_installed_app(const fs::path& executable) {
    // A program inside a CMake build tree (a CMakeCache.txt in any folder above it) is a
    // development run; anything else counts as installed.
    if (executable.empty()) return false;
    auto absolute = absolute_path(executable);
    if (!absolute) return false;
    fs::path folder = absolute->parent_path();
    while (true) {
        std::error_code ec;
        if (fs::exists(folder / "CMakeCache.txt", ec)) return false;
        if (!folder.has_relative_path()) return true;  // reached the root
        folder = folder.parent_path();
    }
}

}  // namespace qrv::settings

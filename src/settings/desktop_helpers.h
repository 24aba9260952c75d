#pragma once
// Small hand-offs to the desktop: browser, default application, file manager, free space.
// Programs started here are left to run (reaped in the background); nothing goes through a shell.
// Thread-safe; nothing blocks beyond starting a process or one system call.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qrv::settings {

// True only for text beginning "https://" or "http://" (case-sensitive).
[[nodiscard]] bool is_openable_http_url(std::string_view url);

// Opens the address in the default browser. Anything but http(s) fails with
// "refused non-http URL" and starts nothing; a start failure is the OS error.
[[nodiscard]] Status open_http_url(std::string_view url);

// Opens a file (or an address "scheme://...") with its default program. A file path is handed
// over absolute, so a name beginning with "-" is never read as an option. An empty text fails
// with "nothing to open"; a start failure is the OS error.
[[nodiscard]] Status open_with_default_app(const std::string& path_or_url);

// Shows a text file (the licences) in the desktop's default viewer for it (the name is the
// Windows program it stood for).
[[nodiscard]] Status open_in_notepad(const std::filesystem::path& file);

// Shows the file selected in the desktop's file manager (else opens the folder holding it, when
// that is a folder), on a background thread; returns at once. Failures are ignored.
void reveal_in_explorer(const std::filesystem::path& file);

// Bytes available to the user on the volume holding `folder`.
// Fails with "statvfs failed for <folder>".
[[nodiscard]] Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

// False for a program run from a CMake build tree (a CMakeCache.txt in any folder above the
// executable) and for an empty path; true otherwise.
[[nodiscard]] bool is_installed_app(const std::filesystem::path& executable);

}  // namespace qrv::settings

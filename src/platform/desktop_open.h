#pragma once
// Hands files and addresses to the desktop session: the default program, the file manager, the
// free space of a volume. Programs are started from an argument vector, never through a shell,
// and left to run (reaped in the background).

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace qrv::platform {

// Starts `xdg-open TARGET` detached. The caller passes an absolute path or a URL (never text that
// could read as an option). Fails with the OS error when xdg-open cannot be started.
[[nodiscard]] Status open_with_desktop(const std::string& target);

// file:///... for an absolute path, every byte outside the unreserved set and "/" %-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& absolute_path);

// How reveal_in_file_manager reached the desktop.
enum class RevealWay { FileManagerDbus, OpenedFolder, Failed };

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems, through `gdbus`, else
// `dbus-send`) to show `absolute_path` selected; when no file manager answers, opens the folder
// holding it with xdg-open ("<folder>/"), only when that is an existing folder (else Failed,
// nothing opened). Blocks while the D-Bus call runs (at most a few seconds): call it off the UI
// thread.
RevealWay reveal_in_file_manager(const std::filesystem::path& absolute_path);

// Bytes available to an unprivileged user on the volume holding `folder` (statvfs
// f_bavail * f_frsize). Fails (Io) with "statvfs failed for <folder>".
[[nodiscard]] Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

}  // namespace qrv::platform

#pragma once
// A mark the program puts on a file it made, kept by the file itself (a user extended attribute):
// a new file under the same name, even one given the same inode, starts without it; a copy that
// keeps extended attributes (`cp -a`) carries it too. Set and read through an open file, never
// through a name.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qrv::platform {

// Sets the mark `key` of the open file `fd` to `value` (at most 255 bytes). Fails with the OS
// error, also where the filesystem keeps no such marks (FAT, ramfs) or we may not write the file.
[[nodiscard]] Status set_file_mark(int fd, std::string_view key, std::string_view value);
// The mark `key` of the open file `fd`; nothing when it has none or it cannot be read.
[[nodiscard]] std::optional<std::string> file_mark(int fd, std::string_view key);
// Removes the mark `key` of the open file `fd`, when it has one.
void clear_file_mark(int fd, std::string_view key) noexcept;

}  // namespace qrv::platform

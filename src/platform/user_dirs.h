#pragma once
// The per-user folders the program keeps its data in.

#include <filesystem>

#include "base/result.h"

namespace qrv::platform {

// The per-user data folder: $XDG_DATA_HOME when set to an absolute path, else
// $HOME/.local/share, else the password database's home + /.local/share. Fails (Invalid) when
// no home folder can be named. Creates nothing. Thread-safe.
[[nodiscard]] Result<std::filesystem::path> user_data_dir();

// Creates `dir` and every missing parent with mode 0700 (private to the user); folders that
// already exist keep their mode. An existing folder is no error; an existing non-folder is.
// Fails with the OS error of the first mkdir that fails.
[[nodiscard]] Status create_private_folders(const std::filesystem::path& dir);

}  // namespace qrv::platform

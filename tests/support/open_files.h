#pragma once
// Whether a file is still open somewhere: waited on where a killed program's children may still be
// writing it (the inode of a deleted file is freed only when the last of them closes it).
#include <filesystem>

namespace qrv::test {

// True while a process this one may look at (all of them as root) has `file` open, by the name it
// was opened under.
[[nodiscard]] bool open_in_any_process(const std::filesystem::path& file);

}  // namespace qrv::test

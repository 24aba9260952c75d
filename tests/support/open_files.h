#pragma once
// What processes hold open, read from /proc/<pid>/fd from outside them, so the listing itself adds
// no descriptor to what it lists.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/process.h"

namespace qrv::test {

// Descriptor number -> link target ("/dev/null", "pipe:[123]", "socket:[456]"); empty when the
// process cannot be looked at.
[[nodiscard]] std::map<int, std::string> open_files_of(pid_t pid);

// What a shell started through ChildProcess::spawn with `options` (its standard input and output
// made pipes) holds once it runs its script: looked at after it said so, when the loader has
// closed whatever it opened. Empty when it cannot be started.
[[nodiscard]] std::map<int, std::string> open_files_of_a_child(platform::SpawnOptions options = {});

// "0 /dev/null, 1 pipe:[12], ..." for failure messages and reports.
[[nodiscard]] std::string describe_open_files(const std::map<int, std::string>& files);

// True while a process this one may look at (all of them as root) has `file` open, by the name it
// was opened under. Waited on where a killed program's children may still be writing it (the
// inode of a deleted file is freed only when the last of them closes it).
[[nodiscard]] bool open_in_any_process(const std::filesystem::path& file);

}  // namespace qrv::test

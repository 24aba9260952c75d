#pragma once
// The two OS steps of a self-update: trading a folder for its replacement in one step, and
// turning this process into the freshly installed program.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace qrv::platform {

// Atomically exchanges two existing paths on one filesystem: at every instant each name holds
// either its old or its new content, so a kill at any moment leaves a whole program in place.
// Fails with the OS error (also where the filesystem cannot exchange; nothing is moved then).
[[nodiscard]] Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Replaces this process image with `program`, argv[0] = `program`, then `args`; inherits the
// environment. Returns only on failure, with the OS error. Call after every clean-up.
[[nodiscard]] Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace qrv::platform

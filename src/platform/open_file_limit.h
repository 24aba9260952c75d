#pragma once
// The number of files this process may hold open.

#include <cstdint>

#include "base/result.h"

namespace qrv::platform {

// Raises the soft limit on open files to the hard limit, at most `cap` (the usual soft limit of
// 1024 only matters to programs that use select(); this one polls). The limit in force afterwards,
// or the OS error (the old limit then stays). Call once at start-up; children inherit it.
[[nodiscard]] Result<std::uint64_t> raise_open_file_limit(std::uint64_t cap);

}  // namespace qrv::platform

#pragma once
// An exclusive advisory lock on a file, seen by every process that locks the same file (flock).

#include <chrono>
#include <filesystem>

#include "base/cancel_flag.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace qrv::platform {

// Holds the lock until destroyed.
class FileLock {
public:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

// Waits until this process holds the lock on `path`, creating the file (0644, never through a
// symbolic link) when missing. Polls every `poll` while `cancel` is unset, so a cancel ends the
// wait with cancelled_error(). A lock file removed or replaced by another process while we waited
// is opened again, so two holders never lock different files under one name. Fails with the OS
// error of open or flock.
[[nodiscard]] Result<FileLock> lock_file(const std::filesystem::path& path, const CancelFlag& cancel,
                                         std::chrono::milliseconds poll = std::chrono::milliseconds(200));

}  // namespace qrv::platform

#pragma once
// Advisory locks on files, seen by every process that locks the same file. A lock belongs to one
// open file: another open of the same file, in this process too, does not get it, and it ends with
// the process however the process ends.

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/cancel_flag.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace qrv::platform {

// An exclusive lock (flock), held until destroyed.
class FileLock {
public:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    // The locked file, open for reading and writing (close-on-exec).
    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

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

// The lock on the entry `name` of the open folder `folder` when nobody holds it, without waiting:
// nothing while another holder has it (or keeps replacing the file). `create`: make a missing file
// (0600, never through a symbolic link); otherwise a missing file is the OS error
// (ErrorCode::NotFound). A link is never opened.
[[nodiscard]] Result<std::optional<FileLock>> try_lock_file(int folder, const std::filesystem::path& name,
                                                            bool create);

// Marks the open file `fd` (open for writing) as being written, for every process to see through
// held_for_writing. The lock belongs to the open file, not to the process: every descriptor that
// shares it (a child's copy too) keeps it, and it ends when the last of them closes. Fails with
// the OS error, also when another open file holds a lock on it.
[[nodiscard]] Status hold_write_lock(int fd);
// True while another open file, in any process, holds a write lock on the file that `fd` (open for
// reading) is open on. False when that cannot be told.
[[nodiscard]] bool held_for_writing(int fd);

}  // namespace qrv::platform

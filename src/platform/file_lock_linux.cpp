#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "base/file_io.h"

namespace qrv::platform {
namespace {

// One attempt: the locked file; or nothing, `busy` when another holder has it, else because the
// name no longer leads to the file we locked (removed or replaced meanwhile).
struct Attempt {
    std::optional<FileLock> lock;
    bool busy = false;
};

Result<Attempt> lock_once(const std::filesystem::path& path, int create_flags, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | create_flags, mode));
    if (!fd) return errno_error(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Attempt{std::nullopt, true};
        return errno_error(errno);
    }
    struct stat held{};
    struct stat named{};
    if (::fstat(fd.get(), &held) != 0) return errno_error(errno);
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        return Attempt{FileLock(std::move(fd)), false};
    }
    return Attempt{};
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& path, const CancelFlag& cancel,
                           std::chrono::milliseconds poll) {
    for (;;) {
        if (cancel.is_cancelled()) return cancelled_error();
        auto attempt = lock_once(path, O_CREAT, 0644);
        if (!attempt) return std::move(attempt).error();
        if (attempt->lock) return std::move(*attempt->lock);
        if (attempt->busy) std::this_thread::sleep_for(poll);
    }
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path, bool create) {
    // A name replaced between our open and our lock is opened again, a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto once = lock_once(path, create ? O_CREAT : 0, 0600);
        if (!once) return std::move(once).error();
        if (once->lock || once->busy) return std::move(once->lock);
    }
    return std::optional<FileLock>{};
}

}  // namespace qrv::platform

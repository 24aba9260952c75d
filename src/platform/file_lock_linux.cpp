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

Result<Attempt> lock_once(int folder, const std::filesystem::path& path, int create_flags, mode_t mode) {
    UniqueFd fd(::openat(folder, path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | create_flags, mode));
    if (!fd) return errno_error(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Attempt{std::nullopt, true};
        return errno_error(errno);
    }
    struct stat held{};
    struct stat named{};
    if (::fstat(fd.get(), &held) != 0) return errno_error(errno);
    if (::fstatat(folder, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        return Attempt{FileLock(std::move(fd)), false};
    }
    return Attempt{};
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& path, const CancelFlag& cancel,
                           std::chrono::milliseconds poll) {
    for (;;) {
        if (cancel.is_cancelled()) return cancelled_error();
        auto attempt = lock_once(AT_FDCWD, path, O_CREAT, 0644);
        if (!attempt) return std::move(attempt).error();
        if (attempt->lock) return std::move(*attempt->lock);
        if (attempt->busy) std::this_thread::sleep_for(poll);
    }
}

Result<std::optional<FileLock>> try_lock_file(int folder, const std::filesystem::path& name, bool create) {
    // A name replaced between our open and our lock is opened again, a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto once = lock_once(folder, name, create ? O_CREAT : 0, 0600);
        if (!once) return std::move(once).error();
        if (once->lock || once->busy) return std::move(once->lock);
    }
    return std::optional<FileLock>{};
}

// Open file description locks (F_OFD_*): unlike fcntl's process locks they are not dropped when
// another descriptor of the file is closed, and they conflict within one process too.
Status hold_write_lock(int fd) {
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        if (errno != EINTR) return errno_error(errno);
    }
    return {};
}

bool held_for_writing(int fd) {
    struct flock whole{};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &whole) != 0) return false;
    return whole.l_type != F_UNLCK;
}

}  // namespace qrv::platform

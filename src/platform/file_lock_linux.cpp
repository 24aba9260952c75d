#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "base/file_io.h"

namespace qrv::platform {

Result<FileLock> lock_file(const std::filesystem::path& path, const CancelFlag& cancel,
                           std::chrono::milliseconds poll) {
    for (;;) {
        if (cancel.is_cancelled()) return cancelled_error();
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd) return errno_error(errno);
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return errno_error(errno);
            if (cancel.is_cancelled()) return cancelled_error();
            std::this_thread::sleep_for(poll);
        }
        struct stat held{};
        struct stat named{};
        if (::fstat(fd.get(), &held) != 0) return errno_error(errno);
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return FileLock(std::move(fd));
        }
        // The name now points elsewhere (or nowhere): our lock guards nothing, so start over.
    }
}

}  // namespace qrv::platform

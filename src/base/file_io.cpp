/*
 * Reads files whole under a byte limit, identifies them through stat data, and replaces them so
 * that a reader finds either the old contents or the new. Reads open a descriptor, check it with
 * fstat and then gather the bytes in one shared loop, so the file that was checked is the file
 * that is read. Writes go to a temporary neighbour that is synced, closed and renamed, in that
 * order. OS failures in reads and writes are turned into errors by one errno mapping, while the
 * identity and stamp queries just return nothing.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "base/unique_fd.h"

namespace qrv {
namespace fs = std::filesystem;

std::string io_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Starts from Io and narrows it, so a code with no case of its own, such as EROFS, stays Io.
// ENOENT (2) becomes NotFound, and both EACCES and EPERM become PermissionDenied.
Error io_error(const std::error_code& ec) {
    ErrorCode code = ErrorCode::Io;
    if (ec == std::errc::no_such_file_or_directory) code = ErrorCode::NotFound;
    if (ec == std::errc::no_space_on_device) code = ErrorCode::DiskFull;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
        code = ErrorCode::PermissionDenied;
    }
    return make_error(code, io_error_text(ec));
}

// The generic category holds POSIX errno values, which is what the std::errc comparisons in
// io_error match against.
Error errno_error(int err) { return io_error(std::error_code(err, std::generic_category())); }

namespace {

Error too_large(const fs::path& path, std::uint64_t max_bytes) {
    return make_error(ErrorCode::Invalid, path.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
}

// Everything from an open file's offset to its end; more than `max_bytes` is an error (the file
// may grow while it is read, so the limit holds for the bytes, not only for the size).
Result<std::string> read_to_end(int fd, const struct stat& st, const fs::path& path, std::uint64_t max_bytes) {
    std::string bytes;
    // The size is only a hint for the allocation: a /proc file reports 0 and the string simply
    // grows. Capping it at the limit keeps a huge reported size from reserving more than may be
    // returned.
    if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                            static_cast<std::uint64_t>(st.st_size), max_bytes)));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        if (n == 0) break;
        // Checked before appending, so the result never passes the limit, while exactly
        // `max_bytes` is accepted. With a limit of 100000, a read of 65536 passes and a following
        // one of 40000 fails, as 105536 is too many.
        if (bytes.size() + static_cast<std::uint64_t>(n) > max_bytes) return too_large(path, max_bytes);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno_error(errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
    // A folder can be opened read-only, so it is turned away here with the error that reading it
    // would give.
    if (S_ISDIR(st.st_mode)) return errno_error(EISDIR);
    // The largest 64-bit value means no limit in practice. Unlike read_regular_file, this path
    // also accepts pipes and devices.
    return read_to_end(fd.get(), st, path, std::numeric_limits<std::uint64_t>::max());
}

Result<UniqueFd> open_regular_file(const fs::path& path) {
    // O_NONBLOCK: opening a FIFO with no writer must not wait; it is refused after fstat anyway.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return errno_error(errno);
    struct stat st{};
    // Asks the descriptor rather than the path, so the answer holds even if the name is given to
    // another file meanwhile.
    if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
    if (!S_ISREG(st.st_mode)) return make_error(ErrorCode::Invalid, path.string() + ": not a regular file");
    return fd;
}

Result<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
    auto fd = open_regular_file(path);
    if (!fd) return std::move(fd).error();
    return read_open_file(fd->get(), path, max_bytes);
}

Result<std::string> read_open_file(int fd, const fs::path& path, std::uint64_t max_bytes) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno_error(errno);
    // Refuses by reported size before any byte is read; read_to_end still counts the real bytes.
    // The descriptor stays the caller's to close.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(path, max_bytes);
    return read_to_end(fd, st, path, max_bytes);
}

std::optional<FileIdentity> file_identity(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

std::optional<FileStamp> stamp_of(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // The cast comes before the multiplication so that it is done in 64 bits. 5 s and 250 ns give
    // 5000000250.
    auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    // The status time is kept beside the modification time because a program can set the latter
    // back, but doing so moves the former.
    return FileStamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                     static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

std::optional<FileStamp> regular_file_stamp(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

std::optional<FileStamp> regular_file_stamp(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stamp_of(st);
}

bool private_to_user(int fd) {
    struct stat st{};
    // A failed fstat counts as not private. Only write bits matter: mode 0644 passes, 0664 does
    // not.
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool remove_if_same_file(const fs::path& path, const FileIdentity& identity) noexcept {
    // Between the look and the unlink another file could take the name; only a process that can
    // already write this folder could do that, and it would lose its own file.
    if (regular_file_identity(path) != identity) return false;
    return ::unlink(path.c_str()) == 0;
}

Result<PrivateFolder> PrivateFolder::create(std::string_view prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    return create_in(base, prefix);
}

Result<PrivateFolder> PrivateFolder::create_in(const fs::path& parent, std::string_view prefix) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) return errno_error(errno).context("creating a folder in " + parent.string());
    return PrivateFolder(fs::path(name));
}

PrivateFolder::~PrivateFolder() {
    // The move constructor leaves its source with an empty path, so only the last owner deletes
    // the folder.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // never follows a link inside
}

Status create_folders(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return io_error(ec);
    return {};
}

Status sync_file(const fs::path& path) {
    // A read-only descriptor is enough: fsync flushes the file's data whichever descriptor wrote
    // it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno_error(errno);
    if (::fsync(fd.get()) != 0) return errno_error(errno);
    return {};
}

Status sync_folder(const fs::path& dir) {
    // The parent of a bare name such as "prefs.json" is an empty path, which open would reject, so
    // the current folder stands in for it.
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno_error(errno);
    if (::fsync(fd.get()) != 0) return errno_error(errno);
    return {};
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        // If 4 of 10 bytes were written, the view moves on to the remaining 6 and the loop writes
        // again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    fs::path temp = path;
    // The temporary file sits beside the target because rename cannot cross file systems. Process
    // id and random number keep concurrent writers apart, and with O_EXCL a name already taken is
    // an error, never an overwrite.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);

    // Without a mode the umask decides: 0666 under umask 022 gives 0644. The bits of a file being
    // replaced are not carried over.
    const mode_t create_mode = mode ? static_cast<mode_t>(*mode) : 0666;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
    if (!fd) return errno_error(errno);
    // The error number arrives by value, read before reset and unlink can change errno.
    auto fail = [&](int err) {
        fd.reset();
        ::unlink(temp.c_str());
        return Status(errno_error(err));
    };
    // The umask may have narrowed the bits; a secret file must end up exactly at `mode`.
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) return fail(errno);
    if (auto written = write_all(fd.get(), bytes); !written) {
        fd.reset();
        ::unlink(temp.c_str());
        return written;
    }
    // Must come before the rename; otherwise a crash could leave the final name pointing at data
    // that never reached the disk.
    if (::fsync(fd.get()) != 0) return fail(errno);
    // close is called by hand because it can report a late write error. Releasing first keeps
    // `fail` from closing the descriptor a second time.
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_error(err);
    }
    (void)sync_folder(path.parent_path());  // best effort: the rename itself already happened
    return {};
}

}  // namespace qrv

#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace qrv {

// The operating system's description of an I/O error with its code: "No such file or directory
// (os error 2)".
[[nodiscard]] std::string io_error_text(const std::error_code& ec);
[[nodiscard]] Error io_error(const std::error_code& ec);
// io_error for errno.
[[nodiscard]] Error errno_error(int err);

// The whole file as bytes. Fails with the OS error (a folder reads as an error too).
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Size limits for the files the program keeps, by kind.
inline constexpr std::uint64_t kSettingsFileLimit = 1 << 20;  // prefs.json, telemetry.json, session.json
// models.json, project.json, the telemetry queue, crash reports
inline constexpr std::uint64_t kDataFileLimit = 16u << 20;

// The whole of a regular file of at most `max_bytes` (a link is followed to its target). A FIFO,
// device, socket or folder is refused without opening it for reading (nothing blocks) and a longer
// file without reading past the limit: "{path}: not a regular file", "{path}: larger than {N}
// bytes" (ErrorCode::Invalid). A missing file is ErrorCode::NotFound.
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The rest of the open file `fd` from its offset, at most `max_bytes` ("{path}: larger than {N}
// bytes", ErrorCode::Invalid; `path` names it in errors): for a file checked through `fd` first.
[[nodiscard]] Result<std::string> read_open_file(int fd, const std::filesystem::path& path, std::uint64_t max_bytes);

// Opens an existing file for reading without waiting on it (O_NONBLOCK: a FIFO with no writer
// does not block) and refuses one that is not a regular file (a FIFO, device, socket or folder; a
// link is followed): "{path}: not a regular file" (ErrorCode::Invalid). Other failures give the OS
// error. The descriptor is close-on-exec and non-blocking.
[[nodiscard]] Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Which file a name or an open file is.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file; nothing when it cannot be read.
[[nodiscard]] std::optional<FileIdentity> file_identity(int fd);
// The identity of the regular file named `path` itself; nothing for a link (never followed),
// anything else that is not a regular file, or a missing name.
[[nodiscard]] std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);
// One state of a file, known without reading it: which file it is, its size and when its contents
// and its status last changed (nanoseconds since 1970). A file replaced or written again has
// another stamp.
struct FileStamp {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file `path` names, links followed; nothing for anything else or a
// missing name.
[[nodiscard]] std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);
// The stamp of the open file `fd`; nothing when it is not a regular file.
[[nodiscard]] std::optional<FileStamp> regular_file_stamp(int fd);
// True when the open file is this user's own and nobody else may write it.
[[nodiscard]] bool private_to_user(int fd);
// Removes `path` only while it names the regular file `identity` (a link or another file put under
// that name stays). True when it was removed.
bool remove_if_same_file(const std::filesystem::path& path, const FileIdentity& identity) noexcept;

// A new folder of the program's own (mode 0700, a fresh name "<prefix>XXXXXX" in the system's
// temporary folder or in `parent`), removed with everything in it when the owner goes.
class PrivateFolder {
public:
    // Fails with the OS error.
    [[nodiscard]] static Result<PrivateFolder> create(std::string_view prefix);
    [[nodiscard]] static Result<PrivateFolder> create_in(const std::filesystem::path& parent, std::string_view prefix);
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder();
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Creates `dir` and every missing parent; an existing folder is no error.
[[nodiscard]] Status create_folders(const std::filesystem::path& dir);

// Replaces `path` whole: writes a temporary file in the same folder, fsyncs it, renames it over
// `path` and fsyncs the folder, so a crash or a full disk never leaves a truncated file.
// `mode` sets the new file's permission bits (before any byte is written). The folder must exist.
// On failure the temporary file is removed and `path` is untouched.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       std::optional<unsigned> mode = std::nullopt);

// Writes every byte to the open file `fd` at its offset, continuing after partial writes and
// retrying interrupted ones. Fails with the OS error (ErrorCode::DiskFull for a full disk).
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// fsync of an open file's data and of a folder entry, for callers that write files themselves.
[[nodiscard]] Status sync_file(const std::filesystem::path& path);
[[nodiscard]] Status sync_folder(const std::filesystem::path& dir);

}  // namespace qrv

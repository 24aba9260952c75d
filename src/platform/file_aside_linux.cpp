/*
 * Moves an unusable file to a free name in its own folder and logs what happened. A read fault
 * that is lasting goes on to the same path as invalid content, which builds the log text, then
 * tries numbered names until a rename that cannot overwrite succeeds. Errors travel back as errno
 * values, and their codes decide between trying again, logging and silence.
 */
#include "platform/file_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_io.h"
#include "base/log.h"
#include "base/utf8.h"

namespace qrv::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxAsideNames = 1000;
constexpr std::size_t kMaxProblemBytes = 300;

// rename without replacing; filesystems without RENAME_NOREPLACE get a hard link and an unlink.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Any other error, EEXIST included, goes straight back, so keep_aside can try its next name.
    // link() also fails with EEXIST on a taken name and does not follow a symbolic link on Linux.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because removing the new link may overwrite errno.
        const int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

// Parser messages quote what they read: keep the log line one line, and short.
std::string one_short_line(std::string_view text) {
    std::string line(text.substr(0, kMaxProblemBytes));
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    // Compares the uncut text: 301 bytes become 300 plus the dots. The cut may split a multi-byte
    // character, so lossy_utf8 runs last.
    if (text.size() > kMaxProblemBytes) line += "...";
    return lossy_utf8(line);
}

}  // namespace

Result<fs::path> keep_aside(const fs::path& file) {
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        const std::string suffix = n == 1 ? std::string(".corrupt") : ".corrupt-" + std::to_string(n);
        const fs::path aside = file.parent_path() / (stem + suffix + extension);
        const int err = rename_no_replace(file, aside);
        if (err == 0) return aside;
        // Only a taken name is worth another try.
        if (err != EEXIST) return errno_error(err);
    }
    return make_error(ErrorCode::Io, "no free name beside " + file.string());
}

void report_read_fault(const fs::path& file, const Error& error) {
    if (error.code == ErrorCode::NotFound) return;
    const std::string problem = "cannot be read (" + error.message + ")";
    if (error.code == ErrorCode::Invalid || error.code == ErrorCode::PermissionDenied) {
        report_invalid_file(file, problem);
    } else {
        log::warn(file.filename().string() + " " + one_short_line(problem));
    }
}

void report_invalid_file(const fs::path& file, std::string_view problem) {
    const std::string what = file.filename().string() + " " + one_short_line(problem);
    auto aside = keep_aside(file);
    if (aside) {
        log::warn(what + "; kept as " + aside->filename().string());
    } else if (aside.error().code != ErrorCode::NotFound) {
        log::warn(what + "; it could not be kept aside: " + aside.error().message);
    }
}

}  // namespace qrv::platform

/*
 * Stores, reads and removes small named values as extended attributes of an open descriptor. All
 * three operations build the attribute name with the same helper, so a key written by one is found
 * by the others.
 */
#include "platform/file_mark.h"

#include <sys/xattr.h>

#include <cerrno>

#include "base/file_io.h"

namespace qrv::platform {
namespace {

constexpr std::size_t kMarkLimit = 255;

std::string attribute(std::string_view key) { return "user.qorvin." + std::string(key); }

}  // namespace

Status set_file_mark(int fd, std::string_view key, std::string_view value) {
    if (value.size() > kMarkLimit) return make_error(ErrorCode::Invalid, "a file mark is longer than 255 bytes");
    if (::fsetxattr(fd, attribute(key).c_str(), value.data(), value.size(), 0) != 0) return errno_error(errno);
    return {};
}

std::optional<std::string> file_mark(int fd, std::string_view key) {
    // As large as the longest value set_file_mark accepts; a longer one set by other means fails
    // with ERANGE and reads as no mark.
    char value[kMarkLimit];
    const ssize_t n = ::fgetxattr(fd, attribute(key).c_str(), value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
}

void clear_file_mark(int fd, std::string_view key) noexcept { (void)::fremovexattr(fd, attribute(key).c_str()); }

}  // namespace qrv::platform

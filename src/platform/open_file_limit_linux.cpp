/*
 * Lifts the soft limit on open descriptors towards the hard limit and reports the value in force.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "base/file_io.h"

namespace qrv::platform {

Result<std::uint64_t> raise_open_file_limit(std::uint64_t cap) {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno_error(errno);
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(cap)
                                                          : std::min<rlim_t>(limit.rlim_max, cap);
    // The limit is never lowered: soft 1024, hard 4096 and cap 65536 give 4096, while soft 8192
    // with cap 4096 stays 8192.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return errno_error(errno);
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace qrv::platform

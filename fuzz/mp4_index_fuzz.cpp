// Whatever an output file holds where its MP4 index should be (a full disk, another program's write).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "media/mp4_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("mp4-index-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t got = ::write(fd, data + written, size - written);
        if (got <= 0) break;
        written += static_cast<std::size_t>(got);
    }
    (void)qrv::media::indexed_video_frames(fd);
    ::close(fd);
    return 0;
}

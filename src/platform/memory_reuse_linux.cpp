#include "platform/memory_reuse.h"

#include <malloc.h>

#include <climits>

namespace qrv::platform {

void keep_freed_memory() noexcept {
    // Blocks of any size come from the heap rather than from a mapping of their own, and the
    // heap's free top is never trimmed.
    (void)mallopt(M_MMAP_THRESHOLD, INT_MAX);
    (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

}  // namespace qrv::platform

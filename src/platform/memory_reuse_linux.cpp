#include "platform/memory_reuse.h"

#include <malloc.h>

#include <climits>

namespace qrv::platform {

void keep_freed_memory() noexcept {
    // Blocks of any size come from the heap instead of a mapping of their own, and the heap's free
    // top is never trimmed. One heap for every thread: a thread's own heap is at most 64 MiB, so
    // larger blocks would still be mapped, and an emptied thread heap is unmapped whole.
    (void)mallopt(M_MMAP_THRESHOLD, INT_MAX);
    (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
    (void)mallopt(M_ARENA_MAX, 1);
}

}  // namespace qrv::platform

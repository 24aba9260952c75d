// jemalloc's settings for every program that links qrv::allocator (read once, before the first
// allocation):
// - one arena for all threads: the tile workers are new threads every frame and would otherwise
//   land in arenas whose kept pages the previous frame's workers never touched;
// - blocks of every size from that arena (no separate arena for very large ones, which would
//   return them at once);
// - freed pages never handed back on a timer: the frame loop's runs reuse them, however long a run
//   takes. release_freed_memory() (see memory_reuse.h) gives them back when a job is done.

#include "platform/allocator_settings.h"

extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = qrv::platform::kAllocatorSettings;
}

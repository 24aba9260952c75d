#include "platform/memory_reuse.h"

#include <dlfcn.h>

#include <cstddef>
#include <sys/types.h>

namespace qrv::platform {
namespace {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's control entry when it is the process's allocator; looked up so that this library
// works (and does nothing) without it.
Mallctl mallctl_entry() noexcept {
    static const Mallctl entry = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
    return entry;
}

}  // namespace

bool freed_memory_kept() noexcept {
    const Mallctl mallctl = mallctl_entry();
    if (mallctl == nullptr) return false;
    ssize_t decay_ms = 0;
    std::size_t size = sizeof decay_ms;
    return mallctl("opt.dirty_decay_ms", &decay_ms, &size, nullptr, 0) == 0 && decay_ms < 0;
}

void release_freed_memory() noexcept {
    const Mallctl mallctl = mallctl_entry();
    // 4096 (MALLCTL_ARENAS_ALL) names every arena at once.
    if (mallctl != nullptr) (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

}  // namespace qrv::platform

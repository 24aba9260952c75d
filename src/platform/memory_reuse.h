#pragma once
// How the process's allocator treats large freed blocks.
//
// Both programs (and the tests) link jemalloc with settings of their own (qrv::allocator): freed
// blocks of every size stay in the process for the next allocation instead of going back to the
// system. Inference without the runtime's own memory arena allocates and frees the same few
// hundred megabytes on every run; handing them back would mean mapping and faulting them in again
// each time. The peak is what the largest run needs; release_freed_memory() gives it back once
// the work is done.

namespace qrv::platform {

// True when the process's allocator keeps freed blocks (jemalloc with these settings).
[[nodiscard]] bool freed_memory_kept() noexcept;

// Gives every kept block back to the system now; a later allocation starts afresh. Does nothing
// under another allocator. Thread-safe.
void release_freed_memory() noexcept;

}  // namespace qrv::platform

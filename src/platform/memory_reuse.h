#pragma once
// How the process's allocator treats large freed blocks.

namespace qrv::platform {

// Keeps large freed blocks in the process for the next allocation instead of returning them to
// the system: inference without the runtime's own memory arena allocates and frees the same few
// hundred megabytes on every run, and handing them back means mapping and faulting them in again
// each time. The peak is what the largest run needs; it is not given back until the process ends.
// Call once at start-up, before any other thread runs.
void keep_freed_memory() noexcept;

}  // namespace qrv::platform

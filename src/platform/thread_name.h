#pragma once
// Names the calling thread for debuggers and process listings.

#include <string_view>

namespace qrv::platform {

// At most 15 bytes are kept (the kernel's limit). Failures are ignored.
void set_current_thread_name(std::string_view name) noexcept;

}  // namespace qrv::platform

#pragma once
// Names the calling thread for debuggers and process listings.

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace qrv::platform {

// At most 15 bytes are kept (the kernel's limit). Failures are ignored.
void set_current_thread_name(std::string_view name) noexcept;

// Runs `body` on a new thread named `name` with a stack of `stack_bytes` and waits for it to end.
// Fails with the OS error when the thread cannot be created. `body` must not throw.
[[nodiscard]] Status run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                                         const std::function<void()>& body);

}  // namespace qrv::platform

#pragma once
// Ctrl-C and a polite kill (SIGINT, SIGTERM) as a cancel request: work polls the flag and stops
// after the current frame.

#include "base/cancel_flag.h"

namespace qrv::platform {

// Installs SIGINT and SIGTERM handlers that set `flag` (every copy sees it). A later call replaces
// the flag.
void cancel_on_interrupt(const CancelFlag& flag) noexcept;

}  // namespace qrv::platform

#pragma once
// Process-wide registry of cancellable work: job id -> CancelFlag. The lock is held for one map
// operation only, never while work runs.

#include <string>

#include "base/cancel_flag.h"

namespace qrv::jobs {

// Stores a new (unset) flag under `id`, replacing any earlier one, and returns it.
[[nodiscard]] CancelFlag register_job(const std::string& id);
// Sets the flag registered under `id`; an unknown id does nothing.
void cancel_job(const std::string& id);
// Forgets `id`; holders keep their flag.
void unregister_job(const std::string& id);
// Sets every registered flag (exit).
void cancel_all_jobs();

}  // namespace qrv::jobs

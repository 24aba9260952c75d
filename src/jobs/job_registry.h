#pragma once
// Process-wide registry of cancellable work: job id -> CancelFlag. The lock is held for one map
// operation only, never while work runs.

#include <cstdint>
#include <filesystem>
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

// A file being written under a temporary name, known to the registry while this object lives. The
// writer removes or renames it itself; the exit path removes what is left when it cannot wait.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

private:
    std::uint64_t id_;
};

// Removes every partial file still known (exit, after the children were ended).
void remove_partial_files();

}  // namespace qrv::jobs

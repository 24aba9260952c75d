#pragma once
// Process-wide registry of cancellable work: job id -> CancelFlag. The lock is held for one map
// operation only, never while work runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/cancel_flag.h"
#include "base/file_io.h"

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
// writer removes or renames it itself; the exit path removes what is left when it cannot wait, and
// only while the name still holds the file that was registered.
class PartialFile {
public:
    // Reserves `path` (compared as given); nothing while a living PartialFile holds the same path.
    [[nodiscard]] static std::optional<PartialFile> reserve(std::filesystem::path path);
    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&&) = delete;
    PartialFile(const PartialFile&) = delete;
    ~PartialFile();
    // The file created under the reserved name; until it is known the exit path leaves the name alone.
    void set_identity(const FileIdentity& identity);

private:
    explicit PartialFile(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;  // 0: moved from
};

// True while a living PartialFile holds the file `identity`, under whatever name.
[[nodiscard]] bool partial_file_held(const FileIdentity& identity);

// Removes every partial file still known (exit, after the children were ended).
void remove_partial_files();

}  // namespace qrv::jobs

#pragma once
// The records of the part files being written and the start-up clean-up that reads them. Each
// claimed part file has one record in the data folder's "part-files", locked for as long as its
// export runs: a record nobody holds is a killed run's, and the part file it names goes while it
// is still the very file that run made (its name, mark, device, inode and owner).
//
//   claim: lock record -> remove_recorded_part_file (a killed run's, same output) -> clear ->
//          create the part file, mark it -> write_part_record
//   start: remove_part_files_of_killed_runs (every record nobody holds)
//
// A record is JSON {"output", "part", "device", "inode", "mark"}; one without "part" (older) names
// output + ".part", one without "mark" (older still) names nothing and is dropped.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace qrv::jobs {

// The user extended attribute that marks a part file as made by one run, and the mark's size in
// bytes (written as lower-case hex).
inline constexpr std::string_view kPartMarkKey = "part";
inline constexpr std::size_t kPartMarkBytes = 16;

// What a record says: the output being written and which file its part file is.
struct PartRecord {
    std::filesystem::path output;  // absolute
    std::filesystem::path part;    // part_file_path(output)
    FileIdentity identity;
    std::string mark;
};

// The records folder, open, when it and the data folder holding it are this user's own and nobody
// else may change them. NotFound when missing; PermissionDenied when others could change them;
// else the OS error.
[[nodiscard]] Result<UniqueFd> open_part_records_folder(const std::filesystem::path& records);

// Replaces what the open record `fd` says by `record`. Fails with the OS error.
[[nodiscard]] Status write_part_record(int fd, const PartRecord& record);
// Empties the open record `fd`: it then names no file. Fails with the OS error.
[[nodiscard]] Status clear_part_record(int fd);

// The open record `fd`, whose lock the caller holds (its run is gone): removes the part file it
// names while that is still the file the run made. Anything less, or a record that does not read,
// and the file stays. The record itself is left to the caller.
void remove_recorded_part_file(int record_fd);

// At start: removes what runs that ended without cleaning up (killed) left in `records` (a folder
// named by part_records_folder, part_file.h): each record whose writer is gone, and the part file it names while
// that is still the file the run made. Records of exports still running, in any process, stay.
// Everything is left alone when the data folder, the records folder or a record is not this
// user's own or others may change it; a record that does not read is dropped and its file stays.
// Never fails; a missing folder is nothing to do.
void remove_part_files_of_killed_runs(const std::filesystem::path& records) noexcept;

}  // namespace qrv::jobs

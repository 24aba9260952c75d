#pragma once
// The file an export is written to until it is whole, "<output>.part". The program creates it
// itself, exclusively and never through a link, and hands ffmpeg the open file rather than its
// name; it is moved onto the output only when whole and removed otherwise. While it is written it
// carries a lock that every process sees, so no other export takes the same output.
//
// Two clean-ups remove part files that no export finishes, each only while the name still holds
// the very file that was made:
//   - remove_unfinished_part_files_of_this_process: at exit, the ones this process still writes;
//   - remove_part_files_of_killed_runs: at start, the ones of runs killed before they could clean
//     up, known from their records in the data folder. The file carries a random mark of the run
//     that made it (a user extended attribute), which a new file under the name never has, even
//     with the freed inode; where the filesystem keeps no marks, a killed run's file stays.
//
//   claim (before any work) -> fd() to the encoder -> commit() or discard()
//
// One PartFile belongs to one thread at a time.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.h"

namespace qrv::jobs {

class PartFile {
public:
    // Claims "<output>.part": removes a leftover of our own killed run recorded under that name
    // (still the file it made), then creates the part file (O_CREAT | O_EXCL | O_NOFOLLOW) and
    // records it in the folder `records` (none, or a folder others could change: not recorded).
    // Fails, naming the file, while another export (of this process or another, with any data
    // folder) writes the same output: "{output} is already being written by another export"; when
    // something else has the part name: "{part} already exists; remove it or choose a different
    // file name"; else with the OS error.
    [[nodiscard]] static Result<PartFile> claim(const std::filesystem::path& output,
                                                const std::optional<std::filesystem::path>& records);

    PartFile(PartFile&&) noexcept;
    PartFile& operator=(PartFile&&) noexcept;
    // discard() unless committed.
    ~PartFile();

    [[nodiscard]] const std::filesystem::path& path() const noexcept;
    // The part file, open for writing, for the encoder to write through; valid until commit() or
    // discard(). Close-on-exec: a child gets it only when it is passed on purpose.
    [[nodiscard]] int fd() const noexcept;

    // Fails when the part name no longer holds our file: "{part} was replaced while the export was
    // written" (whatever is there now is left alone).
    [[nodiscard]] Status check_intact() const;
    // Moves the part file onto the output, replacing a regular file there. Refuses (and removes the
    // part file) when the part name no longer holds our file, or when the output has become a link
    // or anything else that is not a regular file (check_output_kind); with the OS error when the
    // rename fails. The record is dropped either way; the output keeps no mark.
    [[nodiscard]] Status commit();
    // Removes the part file, while the name still holds our file, and drops the record.
    void discard() noexcept;

    struct State;

private:
    explicit PartFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The folder of part-file records inside an application data folder.
[[nodiscard]] std::filesystem::path part_records_folder(const std::filesystem::path& app_data);

// At exit, after the children were ended: removes every part file this process still writes
// (claimed, neither committed nor discarded), while its name still holds that file. Thread-safe.
void remove_unfinished_part_files_of_this_process() noexcept;

// At start: removes what runs that ended without cleaning up (killed) left in `records` (a folder
// made by part_records_folder): each record whose writer is gone, and the part file it names while
// that is still the file the run made, by name ("{output}.part"), mark, device, inode and owner.
// Records of exports still running, in any process, stay. Everything is left alone when the data
// folder, the records folder or a record is not this user's own or others may change it; a record
// of an older version (it names no mark) is dropped and its file stays. Never fails; a missing
// folder is nothing to do.
void remove_part_files_of_killed_runs(const std::filesystem::path& records) noexcept;

}  // namespace qrv::jobs

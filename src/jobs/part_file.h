#pragma once
// The file an export is written to until it is whole, "<output>.part" (part_file_path: shortened
// where that name would be too long for the folder). The program creates it itself, exclusively
// and never through a link, and hands ffmpeg the open file rather than its name; it is moved onto
// the output only when whole and removed otherwise. While it is written it carries a lock that
// every process sees, so no other export takes the same output.
//
// Two clean-ups remove part files that no export finishes, each only while the name still holds
// the very file that was made:
//   - remove_unfinished_part_files_of_this_process: at exit, the ones this process still writes;
//   - remove_part_files_of_killed_runs (part_file_records.h): at start, the ones of runs killed
//     before they could clean up, known from their records in the data folder. The file carries a
//     random mark of the run that made it (a user extended attribute), which a new file under the
//     name never has, even with the freed inode. A copy can carry the mark (`cp -a` copies it), but
//     not the recorded device and inode: what goes is the run's own unfinished output under its
//     part name, never a copy the user made of it, wherever that copy lies. Where the filesystem
//     keeps no marks, a killed run's file stays.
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
    // Claims part_file_path(output): removes a leftover of our own killed run recorded under that
    // name (still the file it made), then creates the part file (O_CREAT | O_EXCL | O_NOFOLLOW) and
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
    // or anything else that is not a regular file (check_output_kind); with "{output}: " and the OS
    // error when the rename fails. The record is dropped either way; the output keeps no mark.
    [[nodiscard]] Status commit();
    // Removes the part file, while the name still holds our file, and drops the record.
    void discard() noexcept;

    struct State;

private:
    explicit PartFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The folder of part-file records inside an application data folder: what claim takes as `records`.
[[nodiscard]] std::filesystem::path part_records_folder(const std::filesystem::path& app_data);

// The name an export of `output` is written under: "<output>.part" when that fits the folder's
// name limit; else one as long as that limit allows, in the same folder: as much of the start of
// the output's name as fits (whole UTF-8 characters), "~", 16 hex digits of a hash of the whole
// name, the extension (up to 16 bytes) and ".part" ("My long name…~0a1b2c3d4e5f6a7b.mp4.part").
[[nodiscard]] std::filesystem::path part_file_path(const std::filesystem::path& output);

// At exit, after the children were ended: removes every part file this process still writes
// (claimed, neither committed nor discarded), while its name still holds that file. Thread-safe.
void remove_unfinished_part_files_of_this_process() noexcept;

}  // namespace qrv::jobs

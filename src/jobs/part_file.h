#pragma once
// The file an export is written to until it is whole, "<output>.part". The program creates it
// itself, exclusively and never through a link, and hands ffmpeg the open file rather than its
// name; it is moved onto the output only when whole and removed otherwise. A record in the data
// folder names each part file being written (with its device and inode), so the one a killed run
// left behind is removed at the next start, and only while it is still the file that run made.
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
    // records it in the folder `records` (none: not recorded). Fails, naming the file, while
    // another export (this process or another) writes the same output: "{output} is already
    // being written by another export"; when something else has the part name: "{part} already
    // exists; remove it or choose a different file name"; else with the OS error.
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
    // rename fails. The record is dropped either way.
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

// Removes what runs that ended without cleaning up (killed) left in `records`: each record whose
// writer is gone, and its part file while that is still the recorded file. Records of exports
// still running, in any process, stay. Never fails; a missing folder is nothing to do.
void remove_leftover_part_files(const std::filesystem::path& records) noexcept;

}  // namespace qrv::jobs

#pragma once
// Checks and path rules shared by the upscale job and the job commands. Error messages are the
// fixed sentences the interface shows as they are.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/frame_span.h"

namespace qrv::jobs {

// Refuses an output that is the input itself ("Choose a different file name") — the same file
// reached through another path text or a link included —, an existing output that is not a
// regular file (check_output_kind), an output folder that is not there, or is a file ("Folder
// does not exist"), one that cannot be written ("Folder is not writable"), and a name longer than
// the folder takes ("{output}: the file name is longer than its folder allows ({n} bytes, at most
// {limit})"). Also refuses an output whose part file name (part_file_path) is the input.
[[nodiscard]] Status check_output_target(const std::filesystem::path& input, const std::filesystem::path& output);

// The longest file name, in bytes, that `folder` takes (pathconf _PC_NAME_MAX); NAME_MAX when the
// folder cannot tell (it is missing, say).
[[nodiscard]] std::size_t file_name_limit(const std::filesystem::path& folder);

// Why a folder an output cannot be created in is refused, from the errno of looking it up (0: it
// is there): "Folder does not exist" for ENOENT and ENOTDIR (a file is no folder either), else
// "Folder is not writable" (EACCES from a parent that cannot be entered included).
[[nodiscard]] Error output_folder_error(int looked_errno);

// Refuses an output name that holds a link ("{output} is a link; choose a different file name")
// or anything else that is not a regular file, such as a FIFO, a device, a socket or a folder
// ("{output} is not a regular file; choose a different file name"). A missing output passes.
[[nodiscard]] Status check_output_kind(const std::filesystem::path& output);

// "Output larger than 8K is not supported" above 7680 x 4320.
[[nodiscard]] Status check_output_size(std::uint64_t width, std::uint64_t height);

// Source frames [first, end).
struct FrameRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// The frames the trim points (seconds, as the interface's marks say) name: each point is the frame
// round(seconds x rate) (halves away from zero; below 0 is 0), the start 0 and the end `frames` when
// absent, and an end past the stream's `frames` (when known, not 0) ends there. Nothing when both
// points are absent; "Trim range is empty" when the end is not after the start.
[[nodiscard]] Result<std::optional<FrameRange>> trim_frames(std::optional<double> trim_start,
                                                            std::optional<double> trim_end, media::ExactRate rate,
                                                            std::uint64_t frames);

// <folder>/<id>.mp4 for an id of A-Z a-z 0-9 _ - only; nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> preview_file_path(const std::filesystem::path& folder,
                                                                     const std::string& id);

// Deletes every entry directly in `folder` that is not a folder: a link is deleted, not its
// target (a link to a folder too); subfolders stay. A missing folder gives 0. Fails with the first
// I/O error; files deleted before it stay deleted.
[[nodiscard]] Result<std::uint64_t> clear_folder_files(const std::filesystem::path& folder);

// The first "<folder>/<stem>_<n>[_<model>].<ext>" (n = 1, 2, ...) that does not exist and is
// not in `reserved`; where that name would be longer than the folder takes (file_name_limit), the
// stem is cut (whole UTF-8 characters) so that it fits. Never fails.
[[nodiscard]] std::string next_free_export_path(const std::string& folder, const std::string& stem,
                                                const std::string& model, const std::string& ext,
                                                const std::vector<std::string>& reserved);

}  // namespace qrv::jobs

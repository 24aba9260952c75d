#pragma once
// A source video is opened once, before any tool starts on it, and every ffprobe and ffmpeg run
// reads that open file, handed to the child as one of its passed files (SpawnOptions::files): a
// name changed after the check, a FIFO swapped in included, changes nothing. A child reads plain
// files only, and never a container that reads further files or waits for more (playlists, lists).
//
//   auto source = media::SourceFile::open(path);  // "{path}: not a regular file" for a FIFO
//   auto probe = media::run_ffprobe(*source);     // a playlist is refused at once
//   auto decoder = media::spawn_decoder(*source, media::probe_input(*probe), ...);  // that container and stream

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "media/tool_location.h"

namespace qrv::media {

class SourceFile {
public:
    // Opens `path` for reading, links followed, without waiting, and refuses what is not a regular
    // file (a FIFO, device, socket or folder): "{path}: not a regular file". Other failures give
    // source_open_error's.
    [[nodiscard]] static Result<SourceFile> open(const std::filesystem::path& path);

    // The path as given, for messages; no tool opens it.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // Borrowed: a child started with it gets a copy of its own.
    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

private:
    SourceFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    UniqueFd fd_;
};

// A source that could not be opened, named: "{path} was not found" for a missing file or a link
// that leads nowhere, "{path} cannot be read: {OS error}" otherwise; `error` keeps its code.
[[nodiscard]] Error source_open_error(const std::filesystem::path& path, const Error& error);

// How a child reads the source it was given as its passed file `index`.
struct SourceInput {
    std::size_t index = 0;
    // ffprobe's format_name of the source: read as its first container ("mov" of "mov,mp4,...").
    std::string format;
    // Without a format: the containers the contents may be taken for (readable_formats).
    std::string allowed_formats;
    // ffprobe's index of the video stream the probe chose; none before the probe.
    std::optional<std::uint64_t> video_stream;
};

// A child's error output, which names the source by the name it opened as its passed file
// `index`, with that name replaced by the source's `path`. Pure.
[[nodiscard]] std::string name_source(std::string_view child_text, std::size_t index,
                                      const std::filesystem::path& path);

// "-protocol_whitelist" "file", then "-f" {first container of format} or, without a format,
// "-format_whitelist" {allowed_formats} (every container readable_formats allows when that is
// empty), then "-i" and the passed file's name. Pure apart from readable_formats' first run.
[[nodiscard]] std::vector<std::string> input_args(const SourceInput& input);

// "-map" "0:{video_stream}": the one video stream the probe chose, the source being ffmpeg's first
// input; without a chosen stream the first one that is no attached picture ("0:V:0", the probe's
// own choice), never ffmpeg's pick of the largest. Pure.
[[nodiscard]] std::vector<std::string> video_map_args(const SourceInput& input);

// The containers `tool` reads ("-demuxers"), joined by ",", except those that read further files
// or network streams that a source names, or wait for more to come: hls, dash, concat, imf, sdp.
// Asked of each tool once and kept for the process and between runs (tool_facts.h; a kept list
// that names a refused container is not used, one that lacks a container the tool reads is
// replaced through formats_after_refusal). Fails with "{tool} failed: {stderr}", or when it lists
// none. Thread-safe; the first call blocks while the tool runs.
[[nodiscard]] Result<std::string> readable_formats(const ToolCommand& tool);

// After `tool`, given the containers `formats` (readable_formats), refused a source's container:
// the tool's own list asked again, kept and given from now on by readable_formats, when the refused
// container is none of those left out (so a list an earlier run kept, before a library update,
// lacked it); nothing when the refusal stands, no container is named, or the tool answers as
// before. Thread-safe; blocks while the tool runs.
[[nodiscard]] std::optional<std::string> formats_after_refusal(const ToolCommand& tool, const std::string& formats,
                                                               std::string_view child_errors);

// The error for a child's error output that says it refused the source's container (one that
// readable_formats leaves out): "{path} is a playlist or list of other files ({container}), not a
// video file"; nothing for any other output.
[[nodiscard]] std::optional<Error> refused_container(const SourceFile& source, std::string_view child_errors);

// What is wrong with a source a tool could not read, in plain words naming it: the refusal above,
// "{path} is cut short (the file was not written or copied to its end)" or "{path} is not a video
// we can read"; the tool's own `child_errors` (the source named by its path) go to the log.
[[nodiscard]] Error unreadable_source(const SourceFile& source, std::string_view tool, std::string_view child_errors);

}  // namespace qrv::media

#pragma once
// A source video is opened once, before any tool starts on it, and every ffprobe and ffmpeg run
// reads that open file, handed to the child as one of its passed files (SpawnOptions::files): a
// name changed after the check, a FIFO swapped in included, changes nothing. A child reads plain
// files only, and never a container that reads further files or waits for more (playlists, lists).
//
//   auto source = media::SourceFile::open(path);  // "{path}: not a regular file" for a FIFO
//   auto probe = media::run_ffprobe(*source);     // a playlist is refused at once
//   auto decoder = media::spawn_decoder(*source, probe->format_name, ...);  // read as that container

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
    // the OS error ("No such file or directory (os error 2)").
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

// How a child reads the source it was given as its passed file `index`.
struct SourceInput {
    std::size_t index = 0;
    // ffprobe's format_name of the source: read as its first container ("mov" of "mov,mp4,...").
    std::string format;
    // Without a format: the containers the contents may be taken for (readable_formats).
    std::string allowed_formats;
};

// A child's error output, which names the source by the name it opened as its passed file
// `index`, with that name replaced by the source's `path`. Pure.
[[nodiscard]] std::string name_source(std::string_view child_text, std::size_t index,
                                      const std::filesystem::path& path);

// "-protocol_whitelist" "file", then "-f" {first container of format} or, without a format,
// "-format_whitelist" {allowed_formats} when there are any, then "-i" and the passed file's name.
// Pure.
[[nodiscard]] std::vector<std::string> input_args(const SourceInput& input);

// The containers `tool` reads ("-demuxers"), joined by ",", except those that read further files
// or network streams that a source names, or wait for more to come: hls, dash, concat, imf, sdp.
// Asked of each tool once and kept for the process and between runs (tool_facts.h; a kept list
// that names a refused container is not used). Fails with "{tool} failed: {stderr}", or when it
// lists none. Thread-safe; the first call blocks while the tool runs.
[[nodiscard]] Result<std::string> readable_formats(const ToolCommand& tool);

// The error for a child's error output that says it refused the source's container (one that
// readable_formats leaves out): "{path} is a playlist or list of other files ({container}), not a
// video file"; nothing for any other output.
[[nodiscard]] std::optional<Error> refused_container(const SourceFile& source, std::string_view child_errors);

}  // namespace qrv::media

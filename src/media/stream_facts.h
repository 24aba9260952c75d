#pragma once
// Stream facts the export needs beyond the video probe: the source's audio codec (copy or
// re-encode) and what a finished file really holds, read back before it is moved into place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/source_file.h"
#include "media/video_probe.h"

namespace qrv::media {

// The video packets of the first video stream (one per frame for the encoders we use), counted by
// demuxing the whole file (opened with SourceFile::open: count_stream_packets); 0 when none can be
// read. Fails with the open error or run_ffprobe_query's ("{path} is not a video we can read", ...).
[[nodiscard]] Result<std::uint64_t> count_video_frames(
    const std::filesystem::path& video_path,
    const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// Fails unless the file at `path` holds exactly `frames_sent` video frames:
// "the encoded file holds {n} of {sent} frames", counted by count_video_frames.
[[nodiscard]] Status check_encoded_frames(const std::filesystem::path& path, std::uint64_t frames_sent);

// ffprobe's codec_name of each audio stream of `source`, in stream order ("" for one it cannot
// name); empty when there is none.
[[nodiscard]] Result<std::vector<std::string>> audio_codecs(
    const SourceFile& source, const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// A source about to be exported: its run_ffprobe probe and, when asked for, the codecs of its
// audio streams (none listed when it has none or that probe failed). Both ffprobe runs start
// together; the probe's error is the result's.
struct SourceProbe {
    VideoProbe video;
    std::optional<std::vector<std::string>> audio_codecs;  // only when asked for
};
[[nodiscard]] Result<SourceProbe> probe_source(const SourceFile& source, bool with_audio_codecs);

}  // namespace qrv::media

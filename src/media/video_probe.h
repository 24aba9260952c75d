#pragma once
// What ffprobe reports about a video's first video stream and its container.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "media/source_file.h"
#include "media/source_picture.h"

namespace qrv::media {

struct VideoProbe {
    // ffprobe's index of the video stream described here, the one every child reads; none when
    // the output did not say.
    std::optional<std::uint64_t> stream_index;
    // The displayed (upright) size: ffmpeg turns rotated frames upright when it decodes, so a
    // stream stored 320x180 with a 90 degree rotation is 180x320 here.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string r_frame_rate;  // "30000/1001" as ffprobe writes it
    // The frames the decoder gives at that rate: the stream's own count, or its duration at the
    // rate for a variable-rate stream; counted by reading the stream when the file says neither.
    std::uint64_t frames = 0;
    double duration = 0.0;     // seconds: the stream's, else the file's, else frames at the rate; 0 when unknown
    // Where the stream's first frame stands on the file's timeline (seconds from the file's start,
    // which "-ss" counts from): a picture may start after its sound. 0 when unknown.
    double start_secs = 0.0;
    // Where the file's timeline starts on its own clock (its first time stamp); 0 when unknown.
    double file_start_secs = 0.0;
    // False for a stream without time stamps of its own (a raw .h264, an animated PNG): a seek in it
    // finds nothing, so its pictures come from one reading pass.
    bool seekable = true;
    // Set by parse_ffprobe_output when the file holds neither a count nor a length that gives the
    // frames exactly; run_ffprobe then counts them by reading the stream and clears it.
    bool needs_count = false;
    std::string codec_name;
    std::string profile;
    std::string pix_fmt;
    std::string format_name;   // comma-separated container names
    std::uint32_t rotation = 0;  // display rotation as ffprobe reports it, whole quarter turns: 0, 90, 180, 270
    SourcePicture picture;       // pixel shape (of the upright frames) and colour
};

// Parses ffprobe's "key=value" lines, "[STREAM]" and "[FORMAT]" sections (rotation and colour keys
// included; a missing or unusable one means none). Of several video streams it describes the one
// the file flags default when only some are flagged, else the first. Fails with "{source} has no
// video stream" when ffprobe reported no video stream, or only one that is a rendering of text
// (ANSI or binary text art, which ffmpeg shows as video); with "ffprobe unexpected output:
// {stdout}" when the width, height or rate is missing or unusable (a zero width or height
// included: such a stream has no frames to decode). Pure.
[[nodiscard]] Result<VideoProbe> parse_ffprobe_output(std::string_view stdout_text,
                                                      std::string_view source = "the file");

// How long one ffprobe run on a file's headers may take before it is stopped.
inline constexpr std::chrono::seconds kProbeTimeLimit{30};

// The one road of every ffprobe run on a source: ffprobe "-v" "error", then `query` (its stream
// choice, entries and output form), reading the open file as any container readable_formats
// allows, stopped after `time_limit`; its standard output. An empty file is refused before
// ffprobe starts ("{path} is empty"); a failed run gives unreadable_source's error. Fails also
// with the missing-tool error, the OS start error or the time limit's error.
[[nodiscard]] Result<std::string> run_ffprobe_query(
    const SourceFile& source, const std::vector<std::string>& query, std::chrono::seconds time_limit,
    const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// Runs ffprobe (stdin /dev/null) on the video streams of `source` that are not attached pictures
// (cover art), reading the open file itself, and waits for it, at most kProbeTimeLimit; then, when
// the file gives no count (needs_count), counts the chosen stream's frames by reading it
// (count_stream_packets; a count is kept for the file while its stamp stays the same, so the
// probes of one import read it once). The errors of run_ffprobe_query, a UTF-8 error for non-UTF-8 output,
// "{source} has no video stream", or "{source} is not a video we can read" for a stream without a
// usable size or rate (ffprobe's output goes to the log). Blocks the calling thread; any thread
// may call it.
[[nodiscard]] Result<VideoProbe> run_ffprobe(
    const SourceFile& source, const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// How long reading a whole file to count its packets may take: a long file takes a while, yet
// never this long.
inline constexpr std::chrono::seconds kCountTimeLimit{600};

// The packets of stream `stream_index` of `source` (one per frame for video), counted by demuxing
// the whole file; 0 when none can be read. The errors of run_ffprobe_query. Blocks.
[[nodiscard]] Result<std::uint64_t> count_stream_packets(
    const SourceFile& source, std::optional<std::uint64_t> stream_index,
    const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// How every child after the probe reads the source (passed file 0): as the container and the
// video stream the probe found.
[[nodiscard]] SourceInput probe_input(const VideoProbe& probe);

// SourceFile::open, then run_ffprobe: a FIFO, device or folder is refused before ffprobe starts.
[[nodiscard]] Result<VideoProbe> run_ffprobe(
    const std::filesystem::path& video_path,
    const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// Frame count from a "num/den" rate and seconds, rounded half away from zero, saturating; 0 for a
// rate without "/". A part that does not read counts as 30 (numerator) or 1 (denominator).
[[nodiscard]] std::uint64_t frames_from_duration(std::string_view rate, double seconds);

// True when the interface's web view can play the file unchanged: an "mp4" or "mov" container
// with H.264 in yuv420p/yuvj420p; on the platform "macos" also HEVC in yuv420p, yuvj420p or
// yuv420p10le.
[[nodiscard]] bool is_playable(const VideoProbe& probe, std::string_view platform = "windows");

}  // namespace qrv::media

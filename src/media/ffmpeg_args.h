#pragma once
// The ffmpeg argument lines: decode with filters, export, playback proxy, and the stabilization
// filter chain. Each is a list of separate arguments (never a shell string) starting "-v" "error".
// The source is read as a passed file (source_file.h); output paths are made absolute
// (tool_path_arg) so ffmpeg always writes them as files. Pure apart from reading the working
// folder for relative paths; never fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "media/codec_args.h"
#include "media/source_file.h"
#include "media/source_picture.h"
#include "media/video_encoder.h"

namespace qrv::media {

// The stabilization effect as the upscale job reads it.
struct StabilizationSettings {
    bool on = false;
    std::string mode = "autocrop";  // "full" keeps the whole picture; anything else crops
    std::uint32_t strength = 50;    // 0..100 matters
    bool jitter = false;
};

// Seconds with exactly three decimals ("1.500").
[[nodiscard]] std::string seconds_text(double seconds);

// ffmpeg reading the video stream of the source `input` (video_map_args; optionally only `trim`),
// applying `filters` joined by "," and writing raw rgb24 frames to stdout. ffmpeg turns rotated
// frames upright; an HDR source is tone-mapped first (sdr_filters) and a source whose colour ffmpeg's defaults would misread is converted last
// with its own matrix and range (rgb_filters).
[[nodiscard]] std::vector<std::string> decoder_args(const SourceInput& input, const std::optional<TrimRange>& trim,
                                                    const std::vector<std::string>& filters,
                                                    const SourcePicture& picture = {});

// "mp4", "mov", "matroska" or "webm" from the output path's extension, a trailing ".part" aside.
[[nodiscard]] std::string container_for_path(std::string_view output_path);

// Refuses an output whose container (container_for_path) cannot hold the video `codec` ("h265",
// "prores", anything else counts as "h264"), before any work: "{path}: a WebM file cannot hold
// H.264 video; choose an MP4, MOV or MKV file". WebM holds none of them, MP4 no ProRes. Pure.
[[nodiscard]] Status check_output_container(std::string_view output_path, std::string_view codec);

// Whether `container` (as container_for_path names it) takes an audio stream of `codec` unchanged.
[[nodiscard]] bool container_holds_audio(std::string_view container, std::string_view codec);

// ffmpeg reading raw rgb24 frames on stdin plus the source's audio tracks (for "copy" each track
// copied when the container takes its codec, else re-encoded: AAC, or Opus for WebM), scaling when the output size
// differs from the frame size, and writing `settings.output_path` (or the passed file
// settings.output_file). The source is read from the passed file settings.source_file. The
// child's passed files are export_files(settings), in that order. Frames go back to YUV with the
// source's matrix and range, and the output carries its colour tags and display aspect, where
// settings.picture asks for it (output_colour, output_sar).
[[nodiscard]] std::vector<std::string> export_args(VideoEncoder encoder, const EncoderSettings& settings);
// The files an export's ffmpeg is given: settings.output_file when there is one, then
// settings.source_file.
[[nodiscard]] std::vector<int> export_files(const EncoderSettings& settings);

// ffmpeg re-encoding the source `input` (its one video stream, video_map_args, and its first audio
// stream) into an MP4 for playback in the web view. A source wider than 4096 or taller than 2304
// has its long side scaled down to 3840; a proxy is never larger than its source.
// Rotation, pixel shape and SDR colour tags carry over by themselves; an HDR source is tone-mapped
// and tagged BT.709 like an export.
[[nodiscard]] std::vector<std::string> proxy_args(const SourceInput& input, const std::string& output,
                                                  std::uint64_t width, std::uint64_t height, VideoEncoder encoder,
                                                  const SourcePicture& picture = {});

// Filters for one still frame of the source: `middle` (a scale) between the tone-mapping and the
// RGB conversion the source needs, for thumbnails and the content probe.
[[nodiscard]] std::vector<std::string> still_filters(const SourcePicture& picture,
                                                     const std::vector<std::string>& middle);

// The deshake filter, and unless mode is "full" a crop of the shaken border and a scale back to
// width x height: one or three filter texts.
[[nodiscard]] std::vector<std::string> stabilization_filters(std::string_view mode, std::uint32_t strength, bool jitter,
                                                             std::uint64_t width, std::uint64_t height);

}  // namespace qrv::media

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

// ffmpeg reading the frames `span` names of the video stream of the source `input`
// (video_map_args), applying `filters` joined by "," and writing raw rgb24 frames to stdout, each
// frame once: on the grid of the span's rate ("fps" first: a variable-rate stream keeps its timing)
// and never a frame repeated to fill a gap ("-fps_mode passthrough"). A span that starts after
// frame 0 or ends early is cut half a frame before its frames' starts: by "-ss"/"-to" before the
// input where the container's index finds the way (seeks_by_index), else by a "trim" filter on a
// read from the start (a seek in MPEG-TS or a raw stream can land past a keyframe and lose frames).
// ffmpeg turns rotated frames upright; an HDR source is tone-mapped first (sdr_filters) and a
// source whose colour ffmpeg's defaults would misread is converted last with its own matrix and
// range (rgb_filters).
[[nodiscard]] std::vector<std::string> decoder_args(const SourceInput& input, const FrameSpan& span,
                                                    const std::vector<std::string>& filters,
                                                    const SourcePicture& picture = {});

// Whether a seek in a file of ffprobe's `format_name` lands exactly, through the file's index of
// keyframes: MP4/QuickTime, Matroska/WebM, AVI.
[[nodiscard]] bool seeks_by_index(std::string_view format_name);

// "mp4", "mov", "matroska" or "webm" from the output path's extension, a trailing ".part" aside.
[[nodiscard]] std::string container_for_path(std::string_view output_path);

// Refuses an output whose container (container_for_path) cannot hold the video `codec` ("h265",
// "prores", anything else counts as "h264"), before any work: "{path}: a WebM file cannot hold
// H.264 video; choose an MP4, MOV or MKV file". WebM holds none of them, MP4 no ProRes. Pure.
[[nodiscard]] Status check_output_container(std::string_view output_path, std::string_view codec);

// Whether `container` (as container_for_path names it) takes an audio stream of `codec` unchanged.
[[nodiscard]] bool container_holds_audio(std::string_view container, std::string_view codec);

// ffmpeg reading raw rgb24 frames on stdin plus the source's audio tracks, cut at settings.span's
// instants (frame_span.h), so that sound and picture start and end together (for "copy" each track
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
// and tagged BT.709 like an export. A picture that starts after its sound (`whole`'s offset, the
// stream's frame_span) starts the proxy at 0 with its sound from that instant on: frame n plays at
// n / rate, whatever time base the encoder rounds to.
[[nodiscard]] std::vector<std::string> proxy_args(const SourceInput& input, const std::string& output,
                                                  std::uint64_t width, std::uint64_t height, VideoEncoder encoder,
                                                  const SourcePicture& picture = {}, const FrameSpan& whole = {});

// Filters for one still frame of the source: `middle` (a scale) between the tone-mapping and the
// RGB conversion the source needs, for thumbnails and the content probe.
[[nodiscard]] std::vector<std::string> still_filters(const SourcePicture& picture,
                                                     const std::vector<std::string>& middle);

// The deshake filter, and unless mode is "full" a crop of the shaken border and a scale back to
// width x height: one or three filter texts.
[[nodiscard]] std::vector<std::string> stabilization_filters(std::string_view mode, std::uint32_t strength, bool jitter,
                                                             std::uint64_t width, std::uint64_t height);

}  // namespace qrv::media

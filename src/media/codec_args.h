#pragma once
// The video-codec part of an export line, its rate control, and the bitrate estimate of a preset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/frame_span.h"
#include "media/source_picture.h"
#include "media/video_encoder.h"

namespace qrv::media {

// A rate request: a quality level (60/70/80 for low/medium/high) or a target bitrate.
struct Quality {
    std::uint32_t level = 0;
};
struct Bitrate {
    std::uint64_t bits_per_second = 0;
};
using RateControl = std::variant<Quality, Bitrate>;

// The inputs of one export encode.
struct EncoderSettings {
    std::string output_path;  // its extension (".part" aside) picks the container
    // An open file ffmpeg writes instead of opening output_path (which it never touches then);
    // borrowed for the encoder's life. -1: ffmpeg creates output_path itself.
    int output_file = -1;
    // The source, read again for its audio: an open file passed to ffmpeg (borrowed for the
    // encoder's life: a restart passes it again) and the container ffprobe found in it (format_name).
    int source_file = -1;
    std::string source_format;
    // ffprobe's codec_name of each of its audio streams, in order ("" unknown); none listed when it
    // has none or they are not known.
    std::vector<std::string> source_audio_codecs;
    // The source frames the pipe's frames are: the sound is cut where their first starts and where
    // the frame after them starts. None: all the sound.
    std::optional<FrameSpan> span;
    std::uint64_t frame_width = 0;  // raw RGB frames on the pipe
    std::uint64_t frame_height = 0;
    std::uint64_t output_width = 0;  // encoded size; ffmpeg scales when it differs
    std::uint64_t output_height = 0;
    std::string frame_rate = "30";  // "30000/1001" or "25", passed to ffmpeg verbatim
    std::string codec = "h264";     // "h264", "h265" or "prores"; anything else counts as "h264"
    std::string audio = "copy";     // "copy", "denoise", anything else: no audio
    RateControl rate = Quality{80};
    SourcePicture picture;          // the source's pixel shape and colour, kept on the output
};

// The frame rate of a rate text, clamped to 1..240; 30 when it is not a positive finite number.
[[nodiscard]] double effective_frame_rate(std::string_view rate);
// Keyframe interval: two seconds of frames, rounded half away from zero.
[[nodiscard]] std::uint64_t keyframe_interval(std::string_view rate);
// True when the larger side exceeds 4096, the smaller exceeds 2304, or codec is exactly "h265".
[[nodiscard]] bool uses_hevc(std::string_view codec, std::uint64_t width, std::uint64_t height);

// Appends "-c:v" and the encoder's rate, profile, tag, keyframe and pixel-format arguments for an
// output of width x height. Never fails; pure.
void codec_args(std::vector<std::string>& args, VideoEncoder encoder, std::string_view codec,
                std::uint64_t width, std::uint64_t height, std::string_view frame_rate,
                const RateControl& rate);

// Bits per second for a preset ("low" 0.05, "medium" 0.1, anything else 0.2 bits per pixel) at
// that size and rate, floored and saturated. Pure.
[[nodiscard]] std::uint64_t estimate_bitrate(std::string_view preset, std::uint64_t width,
                                             std::uint64_t height, std::string_view frame_rate);

}  // namespace qrv::media

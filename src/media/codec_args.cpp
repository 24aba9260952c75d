/*
 * Turns a codec name, frame size, frame rate and rate request into ffmpeg's video encoder
 * arguments. codec_args settles the keyframe interval and the choice between H.264 and HEVC once,
 * then each encoder's branch appends its own spelling of the rate request to the caller's list.
 * ProRes leaves before any of that. No state is kept between calls.
 */
#include "media/codec_args.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/numbers.h"

namespace qrv::media {
namespace {

// One quality level in two forms: the number for encoders that take one, and the preset name for
// estimate_bitrate where only a bitrate will do.
struct Band {
    const char* quality;
    const char* preset;
};
// The limits lie between the usual levels: 80 gives 18, 70 gives 23 and 60 gives 28. A lower
// number means better quality.
Band band_of(std::uint32_t level) {
    if (level >= 78) return {"18", "high"};
    if (level >= 68) return {"23", "medium"};
    return {"28", "low"};
}

void append_rate_triple(std::vector<std::string>& args, std::uint64_t bitrate) {
    const std::string b = std::to_string(bitrate);
    // The buffer holds two seconds at the target rate, so 8000000 gives 16000000. A doubling that
    // would overflow stops at the largest value.
    const std::uint64_t buffer = bitrate > UINT64_MAX / 2 ? UINT64_MAX : bitrate * 2;
    args.insert(args.end(), {"-b:v", b, "-maxrate", b, "-bufsize", std::to_string(buffer)});
}

}  // namespace

// "30000/1001" gives about 29.97 and "25" is divided by 1. "0/0" becomes 0 / 1e-9 = 0 and falls
// back to 30, while "30/0" becomes huge and is clamped to 240.
double effective_frame_rate(std::string_view rate) {
    const std::size_t slash = rate.find('/');
    const std::string_view num_text = rate.substr(0, slash);
    const std::string_view den_text = slash == std::string_view::npos ? std::string_view("1") : rate.substr(slash + 1);
    const double numerator = parse_float(num_text).value_or(30.0);
    double denominator = 1.0;
    // NaN is tested separately because std::max with NaN as its first argument returns NaN. The
    // floor of 1e-9 prevents a division by zero.
    if (auto d = parse_float(den_text)) denominator = std::isnan(*d) ? 1e-9 : std::max(*d, 1e-9);
    const double fps = numerator / denominator;
    if (!std::isfinite(fps) || fps <= 0.0) return 30.0;
    return std::clamp(fps, 1.0, 240.0);
}

std::uint64_t keyframe_interval(std::string_view rate) {
    // 29.97 fps gives 59.94, rounded to 60. The clamp on the rate keeps the result within 2 to
    // 480.
    return static_cast<std::uint64_t>(std::round(2.0 * effective_frame_rate(rate)));
}

bool uses_hevc(std::string_view codec, std::uint64_t width, std::uint64_t height) {
    // Comparing the larger and smaller sides makes orientation irrelevant. 4096x2304 is still
    // within both limits; 7680x4320 selects HEVC even when "h264" was asked for.
    return std::max(width, height) > 4096 || std::min(width, height) > 2304 || codec == "h265";
}

void codec_args(std::vector<std::string>& args, VideoEncoder encoder, std::string_view codec, std::uint64_t width,
                std::uint64_t height, std::string_view frame_rate, const RateControl& rate) {
    if (codec == "prores") {
        args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "3"});
        return;
    }
    const std::string g = std::to_string(keyframe_interval(frame_rate));
    const bool hevc = uses_hevc(codec, width, height);
    const Quality* quality = std::get_if<Quality>(&rate);
    // The variant has two alternatives, so a null quality means that a Bitrate is held.
    const std::uint64_t bitrate = quality ? 0 : std::get<Bitrate>(rate).bits_per_second;
    const std::string q = quality ? band_of(quality->level).quality : "";
    auto close_with = [&](bool tag) {
        // Some players open HEVC in an MP4 only under the hvc1 tag.
        if (hevc && tag) args.insert(args.end(), {"-tag:v", "hvc1"});
        args.insert(args.end(), {"-g", g, "-pix_fmt", "yuv420p"});
    };

    switch (encoder) {
        case VideoEncoder::Nvenc:
            args.insert(args.end(), {"-c:v", hevc ? "hevc_nvenc" : "h264_nvenc", "-preset", "p4"});
            if (quality) args.insert(args.end(), {"-rc", "vbr", "-cq", q});
            else append_rate_triple(args, bitrate);
            if (!hevc) args.insert(args.end(), {"-profile:v", "high"});
            close_with(true);
            return;
        case VideoEncoder::Qsv:
            args.insert(args.end(), {"-c:v", hevc ? "hevc_qsv" : "h264_qsv"});
            if (quality) args.insert(args.end(), {"-global_quality", q});
            else append_rate_triple(args, bitrate);
            close_with(true);
            return;
        case VideoEncoder::Amf:
            args.insert(args.end(), {"-c:v", hevc ? "hevc_amf" : "h264_amf"});
            if (quality) {
                args.insert(args.end(), {"-rc", "cqp", "-qp_i", q, "-qp_p", q});
            } else {
                args.insert(args.end(), {"-rc", "cbr"});
                append_rate_triple(args, bitrate);
            }
            close_with(true);
            return;
        case VideoEncoder::MediaFoundation: {
            // This branch passes a bitrate in both modes, so a quality level is first turned into
            // an estimate. Level 60 at 320x240 and 30 fps gives about 115200, which the minimum
            // below raises to 500000.
            const std::uint64_t requested =
                quality ? estimate_bitrate(band_of(quality->level).preset, width, height, frame_rate) : bitrate;
            args.insert(args.end(), {"-c:v", hevc ? "hevc_mf" : "h264_mf", "-b:v",
                                     std::to_string(std::max<std::uint64_t>(requested, 500000))});
            close_with(true);
            return;
        }
        case VideoEncoder::Libx264:
            // libx264 writes H.264 only, so hevc plays no part in this branch.
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium"});
            if (quality) args.insert(args.end(), {"-crf", q});
            else append_rate_triple(args, bitrate);
            args.insert(args.end(), {"-profile:v", "high"});
            args.insert(args.end(), {"-g", g, "-pix_fmt", "yuv420p"});
            return;
        case VideoEncoder::Mpeg4:
            args.insert(args.end(), {"-c:v", "mpeg4", "-qscale:v", "3", "-g", g, "-pix_fmt", "yuv420p"});
            return;
        case VideoEncoder::VideoToolbox:
            args.insert(args.end(), {"-c:v", hevc ? "hevc_videotoolbox" : "h264_videotoolbox"});
            // The level itself is passed, not the band's number, because on this encoder's scale a
            // higher value means better quality.
            if (quality) args.insert(args.end(), {"-q:v", std::to_string(quality->level)});
            else append_rate_triple(args, bitrate);
            if (hevc) args.insert(args.end(), {"-g", g, "-tag:v", "hvc1", "-pix_fmt", "yuv420p"});
            else args.insert(args.end(), {"-profile:v", "high", "-g", g, "-pix_fmt", "yuv420p"});
            return;
    }
}

std::uint64_t estimate_bitrate(std::string_view preset, std::uint64_t width, std::uint64_t height,
                               std::string_view frame_rate) {
    // "medium" at 1280x720 and 25 fps gives 0.1 * 921600 * 25, about 2.3 million bits per second.
    const double bits_per_pixel = preset == "low" ? 0.05 : preset == "medium" ? 0.1 : 0.2;
    const double pixels = static_cast<double>(width * height);
    return saturating_u64(std::floor((bits_per_pixel * pixels) * effective_frame_rate(frame_rate)));
}

}  // namespace qrv::media

/*
 * Builds the argument lists for three ffmpeg runs (decoding a source to raw RGB, exporting raw
 * frames with the source's sound, making a smaller proxy) and nothing here starts a process.
 * ffmpeg reads options by position, so the order of appends matters: what precedes an input
 * applies to that input, what follows the last input applies to the output, and the target comes
 * last. Filters are gathered in vectors and joined into a single `-vf`. The container derived from
 * the output path decides both the muxer and which sound can be copied. `export_args` and
 * `export_files` must agree on the order of passed files.
 */
#include "media/ffmpeg_args.h"

#include <algorithm>

#include "media/tool_location.h"
#include "platform/process.h"

namespace qrv::media {

namespace {

// Commas chain filters in an ffmpeg filter graph. An empty list gives an empty string, so callers
// that may have no filters check for that before adding `-vf`.
std::string join_filters(const std::vector<std::string>& filters) {
    std::string joined;
    for (const auto& filter : filters) {
        if (!joined.empty()) joined += ',';
        joined += filter;
    }
    return joined;
}

// `more` must not be `to` itself: inserting a vector's own range into it is undefined.
void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// How one audio track goes into `container`: copied when it takes the codec (or the codec is
// unknown), else re-encoded (Opus for WebM, AAC elsewhere). `track` is "" for all tracks at once.
std::vector<std::string> audio_track_args(std::string_view container, std::string_view codec, const std::string& track) {
    // `track` is a stream specifier suffix: ":1" makes "-c:a:1", which sets the second output
    // audio track alone, while "" makes "-c:a" for all.
    if (codec.empty() || container_holds_audio(container, codec)) return {"-c:a" + track, "copy"};
    if (container == "webm") return {"-c:a" + track, "libopus", "-b:a" + track, "160k"};
    return {"-c:a" + track, "aac", "-b:a" + track, "192k"};
}

// Each source audio track gets its own choice, so every one is kept; one set of options when the
// choice is the same for all (or the tracks are not known).
std::vector<std::string> audio_codec_args(std::string_view container, const std::vector<std::string>& codecs) {
    if (codecs.empty()) return audio_track_args(container, "", "");
    std::vector<std::vector<std::string>> tracks;
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        tracks.push_back(audio_track_args(container, codecs[i], ":" + std::to_string(i)));
    }
    // Compares the resulting options, not the codec names, and with an empty track so that the
    // indexes don't make them differ. For MP4, "aac" and "mp3" both give a plain copy and collapse
    // into "-c:a copy".
    const bool same = std::all_of(codecs.begin(), codecs.end(), [&](const std::string& codec) {
        return audio_track_args(container, codec, "") == audio_track_args(container, codecs.front(), "");
    });
    if (same) return audio_track_args(container, codecs.front(), "");
    std::vector<std::string> args;
    // For MP4, "aac" then "opus" gives "-c:a:0 copy -c:a:1 aac -b:a:1 192k". The indexes fit only
    // while the codecs are listed in the order the tracks are mapped.
    for (const auto& track : tracks) append(args, track);
    return args;
}

}  // namespace

// `middle` runs between the `sdr_filters` and the `rgb_filters` of the picture.
std::vector<std::string> still_filters(const SourcePicture& picture, const std::vector<std::string>& middle) {
    std::vector<std::string> filters = sdr_filters(picture);
    append(filters, middle);
    append(filters, rgb_filters(picture));
    return filters;
}

// `format_name` may be a comma-separated list of names, such as "mov,mp4,m4a"; the first one
// decides. Without a comma, `find` gives npos and the whole name is compared.
bool seeks_by_index(std::string_view format_name) {
    const std::string_view first = format_name.substr(0, format_name.find(','));
    return first == "mov" || first == "matroska" || first == "avi";
}

std::vector<std::string> decoder_args(const SourceInput& input, const FrameSpan& span,
                                      const std::vector<std::string>& filters, const SourcePicture& picture) {
    std::vector<std::string> args = {"-v", "error"};
    std::vector<std::string> all;
    if (seeks_by_index(input.format)) {
        // Placed before the input, `-ss` and `-to` make ffmpeg seek in the file instead of
        // decoding everything ahead of the span. Both are left out when the span covers the whole
        // file.
        if (span.first > 0) args.insert(args.end(), {"-ss", frame_instant(span, span.first, true)});
        if (span.end) args.insert(args.end(), {"-to", frame_instant(span, *span.end, true)});
    } else if (span.first > 0 || span.end) {
        // The file's own time stamps: ffmpeg would count an MPEG stream's from where the streams it
        // reads start, which differs from run to run.
        args.push_back("-copyts");
        // The colon is needed only when both ends are set: "trim=start=A:end=B", but "trim=end=B"
        // for a span from frame 0.
        std::string trim = "trim=";
        if (span.first > 0) trim += "start=" + frame_instant(span, span.first, true, true);
        if (span.end) trim += std::string(span.first > 0 ? ":" : "") + "end=" + frame_instant(span, *span.end, true, true);
        // The trim comes first in the chain, so the later filters never work on frames outside the
        // span.
        all.push_back(trim);
    }
    append(args, input_args(input));
    append(args, video_map_args(input));
    // The rate conversion precedes the caller's filters, so they see frames already at the span's
    // rate. It also means the filter list is never empty below.
    std::vector<std::string> chain = {"fps=" + rate_text(span.rate)};
    append(chain, filters);
    append(all, still_filters(picture, chain));
    // Passthrough keeps ffmpeg from duplicating or dropping frames after the fps filter has
    // settled their number.
    args.insert(args.end(), {"-vf", join_filters(all), "-fps_mode", "passthrough"});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return args;
}

std::string container_for_path(std::string_view output_path) {
    // "clip.WEBM.part" loses ".part", then "WEBM" is lowered to "webm". The ".part" match is
    // case-sensitive. A path without a dot is compared whole, and anything unrecognised counts as
    // MP4.
    std::string_view path = output_path;
    if (path.size() >= 5 && path.substr(path.size() - 5) == ".part") path.remove_suffix(5);
    const std::size_t dot = path.rfind('.');
    std::string extension(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "webm") return "webm";
    if (extension == "mov") return "mov";
    if (extension == "mkv") return "matroska";
    return "mp4";
}

// WebM is refused for every codec and MP4 for ProRes alone; other pairs pass. A codec other than
// "prores" or "h265" is called H.264 in the message.
Status check_output_container(std::string_view output_path, std::string_view codec) {
    const std::string container = container_for_path(output_path);
    const bool prores = codec == "prores";
    if (container != "webm" && !(container == "mp4" && prores)) return {};
    const std::string video = prores ? "ProRes" : codec == "h265" ? "HEVC" : "H.264";
    const std::string kind = container == "webm" ? "a WebM file" : "an MP4 file";
    const std::string choices = prores ? "a MOV or MKV file" : "an MP4, MOV or MKV file";
    return make_error(ErrorCode::Unsupported, std::string(output_path) + ": " + kind + " cannot hold " + video +
                                                  " video; choose " + choices);
}

bool container_holds_audio(std::string_view container, std::string_view codec) {
    if (container == "matroska") return true;
    if (container == "webm") return codec == "opus" || codec == "vorbis";
    const bool common = codec == "aac" || codec == "mp3" || codec == "ac3" || codec == "eac3" || codec == "alac";
    if (container == "mov") return common || codec.starts_with("pcm_");
    return common;  // mp4
}

std::vector<std::string> export_args(VideoEncoder encoder, const EncoderSettings& s) {
    // Input 0 is the raw frames on standard input. They carry no header, so pixel format, size and
    // rate must be stated before `-i`.
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                     std::to_string(s.frame_width) + "x" + std::to_string(s.frame_height),
                                     "-r", s.frame_rate, "-i", "-"};
    if (s.span && starts_after_file_start(*s.span, s.span->first)) {
        // Standing between the two inputs, `-ss` and `-to` cut the source file only, not the piped
        // frames.
        args.insert(args.end(), {"-ss", frame_instant(*s.span, s.span->first)});
    }
    if (s.span && s.span->end) args.insert(args.end(), {"-to", frame_instant(*s.span, *s.span->end)});
    // Index of the source among the passed files, not among ffmpeg's inputs: `export_files` puts
    // the output first when there is one. For ffmpeg the source is input 1 either way, hence
    // "1:a?" below.
    const std::size_t source_index = s.output_file >= 0 ? 1 : 0;
    append(args, input_args(SourceInput{source_index, s.source_format, ""}));
    args.insert(args.end(), {"-map", "0:v"});
    if (s.audio == "denoise") {
        // The question mark lets a source without sound through. Filtered sound cannot be
        // stream-copied, so this branch always encodes.
        args.insert(args.end(), {"-map", "1:a?", "-af", "highpass=f=70,afftdn=nf=-25", "-c:a", "aac", "-b:a", "192k",
                                 "-shortest"});
    } else if (s.audio == "copy") {
        append(args, {"-map", "1:a?"});
        append(args, audio_codec_args(container_for_path(s.output_path), s.source_audio_codecs));
        args.push_back("-shortest");
    } else {
        args.push_back("-an");
    }
    // One scaler both resizes and converts to YUV, so no other one can pick the matrix.
    const auto colour = output_colour(s.picture, s.output_height);
    std::vector<std::string> scale_options;
    if (s.output_width != s.frame_width || s.output_height != s.frame_height) {
        // Width and height are positional in the scale filter and must precede the named options.
        // When only colour is set, the filter gets named options alone and keeps the size.
        scale_options = {std::to_string(s.output_width), std::to_string(s.output_height), "flags=lanczos"};
    }
    if (colour) append(scale_options, {"out_color_matrix=" + colour->matrix, "out_range=" + colour->range});
    std::vector<std::string> filters;
    if (!scale_options.empty()) {
        std::string scale = "scale=";
        for (std::size_t i = 0; i < scale_options.size(); ++i) scale += (i == 0 ? "" : ":") + scale_options[i];
        filters.push_back(scale);
    }
    if (auto sar = output_sar(s.picture, s.frame_width, s.frame_height, s.output_width, s.output_height)) {
        filters.push_back("setsar=" + *sar);
    }
    if (!filters.empty()) args.insert(args.end(), {"-vf", join_filters(filters)});
    if (colour) append(args, colour_tag_args(*colour));
    codec_args(args, encoder, s.codec, s.output_width, s.output_height, s.frame_rate, s.rate);
    // A passed file is reopened through its descriptor: the muxer seeks, so a pipe would not do.
    const std::string target = s.output_file >= 0 ? platform::passed_file_path(0) : tool_path_arg(s.output_path);
    // The format is named outright because ffmpeg would otherwise guess it from the target's name,
    // which may be a descriptor path or end in ".part".
    args.insert(args.end(), {"-f", container_for_path(s.output_path), target});
    return args;
}

// The order is a contract with `export_args`: an output file takes slot 0, which
// `passed_file_path(0)` names, and moves the source to slot 1.
std::vector<int> export_files(const EncoderSettings& s) {
    std::vector<int> files;
    if (s.output_file >= 0) files.push_back(s.output_file);
    files.push_back(s.source_file);
    return files;
}

std::vector<std::string> proxy_args(const SourceInput& input, const std::string& output, std::uint64_t width,
                                    std::uint64_t height, VideoEncoder encoder, const SourcePicture& picture,
                                    const FrameSpan& whole) {
    std::vector<std::string> args = {"-v", "error"};
    // The file's own time stamps (never counted from where the streams read start): the sound is cut
    // where the picture starts on that clock, then both start at 0.
    const bool late = whole.offset_us > 0;
    if (late) args.push_back("-copyts");
    append(args, input_args(input));
    append(args, video_map_args(input));
    args.insert(args.end(), {"-map", "0:a:0?"});
    const bool large = width > 4096 || height > 2304;
    std::vector<std::string> tone_map = sdr_filters(picture);
    // Goes ahead of the other filters so that the picture restarts at 0, matching the `asetpts`
    // applied to the sound below.
    if (late) tone_map.insert(tone_map.begin(), "setpts=PTS-STARTPTS");
    // The long side comes down to 3840 and nothing is ever enlarged: a tall source scales its
    // height (2880x5120 gives 2160x3840), and one whose long side is already 3840 or less keeps its size.
    auto scale = [&](bool may_scale = true) {
        std::vector<std::string> filters = tone_map;
        // Both tests count: 3000x2400 is large but has no side above 3840, and 4096x2304 is not
        // large, so both keep their size. The -2 derives the other side from the aspect ratio,
        // rounded to an even number as yuv420p needs.
        if (may_scale && large && std::max(width, height) > 3840) {
            filters.push_back(width >= height ? "scale=3840:-2:flags=area" : "scale=-2:3840:flags=area");
        }
        if (!filters.empty()) args.insert(args.end(), {"-vf", join_filters(filters)});
    };
    switch (encoder) {
        case VideoEncoder::Nvenc:
            scale();
            args.insert(args.end(), {"-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "24"});
            break;
        case VideoEncoder::Qsv:
            scale();
            args.insert(args.end(), {"-c:v", "h264_qsv", "-global_quality", "24"});
            break;
        case VideoEncoder::Amf:
            scale();
            args.insert(args.end(), {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "24", "-qp_p", "24"});
            break;
        case VideoEncoder::MediaFoundation:
            scale();
            args.insert(args.end(), {"-c:v", "h264_mf", "-b:v", "12000000"});
            break;
        case VideoEncoder::Libx264:
            scale();
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "21"});
            break;
        case VideoEncoder::Mpeg4:
            scale(false);
            args.insert(args.end(), {"-c:v", "mpeg4", "-qscale:v", "4"});
            break;
        case VideoEncoder::VideoToolbox:
            scale(false);
            // The picture is not scaled down here, so a large one goes to HEVC instead of H.264.
            args.insert(args.end(), {"-c:v", large ? "hevc_videotoolbox" : "h264_videotoolbox", "-q:v", "65"});
            break;
    }
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    if (is_hdr(picture)) append(args, colour_tag_args(source_colour(picture)));
    if (late) args.insert(args.end(), {"-af", "atrim=start=" + frame_instant(whole, 0, false, true) + ",asetpts=PTS-STARTPTS"});
    args.insert(args.end(), {"-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart",
                             "-y", tool_path_arg(output)});
    return args;
}

std::vector<std::string> stabilization_filters(std::string_view mode, std::uint32_t strength, bool jitter,
                                               std::uint64_t width, std::uint64_t height) {
    // Integer division makes steps: strength 33 gives 0, 34 gives 1, 67 gives 2 and 100 gives 3,
    // plus 1 with jitter. Strength 50 with jitter is level 2, so the radius is 48; the cap of 4
    // holds it at 64, the most deshake accepts.
    const std::uint32_t level = (jitter ? 1u : 0u) + 3u * std::min<std::uint32_t>(strength, 100) / 100u;
    const std::uint64_t r = 16u * std::min<std::uint32_t>(level + 1, 4);
    const std::string radius = std::to_string(r);
    std::vector<std::string> filters = {"deshake=rx=" + radius + ":ry=" + radius + ":edge=mirror"};
    // Full mode keeps the whole picture, mirrored edges included; other modes crop the border away
    // and scale back.
    if (mode == "full") return filters;
    // The margin grows with the radius: 1920x1080 at radius 48 loses 144 and 81 pixels per side,
    // leaving 1632x918. At radius 64 it is a tenth of each side at most, so the subtractions below
    // cannot wrap. Halving and doubling keeps the crop size even.
    const std::uint64_t cx = width * r / 640;
    const std::uint64_t cy = height * r / 640;
    const std::uint64_t cw = (width - 2 * cx) / 2 * 2;
    const std::uint64_t ch = (height - 2 * cy) / 2 * 2;
    filters.push_back("crop=" + std::to_string(cw) + ":" + std::to_string(ch) + ":" + std::to_string(cx) + ":" +
                      std::to_string(cy));
    filters.push_back("scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=lanczos");
    return filters;
}

}  // namespace qrv::media

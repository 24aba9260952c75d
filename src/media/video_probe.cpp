#include "media/video_probe.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/utf8.h"
#include "media/frame_pipe.h"
#include "media/tool_location.h"
#include "platform/process.h"

namespace qrv::media {
namespace {

// Unsigned decimal with an optional leading "+"; anything else (empty, N/A, "-1", overflow) is absent.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "32:27" reduced; anything else ("0:1", "N/A") is square.
std::pair<std::uint64_t, std::uint64_t> parse_aspect(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {1, 1};
    const auto num = parse_count(text.substr(0, colon));
    const auto den = parse_count(text.substr(colon + 1));
    if (!num || !den || *num == 0 || *den == 0) return {1, 1};
    const std::uint64_t divisor = std::gcd(*num, *den);
    return {*num / divisor, *den / divisor};
}

// Degrees, either sign, to whole quarter turns 0..3; anything unreadable is none.
std::uint32_t parse_quarter_turns(std::string_view text) {
    const auto degrees = parse_float(text);
    if (!degrees || !std::isfinite(*degrees) || std::abs(*degrees) > 1e6) return 0;
    const auto turns = static_cast<long long>(std::llround(*degrees / 90.0));
    return static_cast<std::uint32_t>(((turns % 4) + 4) % 4);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// ffmpeg's decoders that draw text art as pictures (tty, bintext, xbin, idf): no video, yet ffprobe
// reports a video stream for it (an XBin or binary text file, known by its contents).
bool is_text_picture(std::string_view codec) {
    return codec == "ansi" || codec == "bintext" || codec == "xbin" || codec == "idf";
}

}  // namespace

Result<VideoProbe> parse_ffprobe_output(std::string_view stdout_text, std::string_view source) {
    std::optional<std::uint64_t> width, height, nb_frames;
    bool has_stream = false;
    std::optional<std::string> rate;
    std::vector<double> durations;
    std::uint64_t sar_num = 1, sar_den = 1;
    std::uint32_t quarter_turns = 0;
    VideoProbe probe;

    std::size_t pos = 0;
    while (pos <= stdout_text.size()) {
        const std::size_t newline = stdout_text.find('\n', pos);
        std::string_view line = stdout_text.substr(pos, newline == std::string_view::npos ? std::string_view::npos
                                                                                          : newline - pos);
        pos = newline == std::string_view::npos ? stdout_text.size() + 1 : newline + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        // Every stream answer carries these; a file without a video stream gives only its format.
        if (key == "width" || key == "height" || key == "r_frame_rate" || key == "codec_name") has_stream = true;
        if (key == "index") probe.stream_index = parse_count(value);
        else if (key == "width") width = parse_count(value);
        else if (key == "height") height = parse_count(value);
        else if (key == "nb_frames") nb_frames = parse_count(value);
        else if (key == "duration") {
            if (auto d = parse_float(value)) durations.push_back(*d);
        } else if (key == "r_frame_rate") rate = std::string(value);
        else if (key == "codec_name") probe.codec_name = std::string(value);
        else if (key == "profile") probe.profile = std::string(value);
        else if (key == "pix_fmt") probe.pix_fmt = std::string(value);
        else if (key == "format_name") probe.format_name = std::string(value);
        else if (key == "sample_aspect_ratio") std::tie(sar_num, sar_den) = parse_aspect(value);
        else if (key == "color_space") probe.picture.matrix = known_matrix(value);
        else if (key == "color_primaries") probe.picture.primaries = known_primaries(value);
        else if (key == "color_transfer") probe.picture.transfer = known_transfer(value);
        else if (key == "color_range") probe.picture.range = known_range(value);
        else if (key == "rotation") quarter_turns = parse_quarter_turns(value);
    }
    if (!has_stream || is_text_picture(probe.codec_name)) {
        return make_error(ErrorCode::Unsupported, std::string(source) + " has no video stream");
    }
    // A zero side would make every raw frame zero bytes long: nothing could be decoded.
    if (!width || !height || !rate || *width == 0 || *height == 0) {
        return make_error(ErrorCode::Parse, "ffprobe unexpected output: " + std::string(stdout_text));
    }
    probe.rotation = 90 * quarter_turns;
    probe.picture.lines = *height;
    // ffmpeg's autorotation turns a quarter-turned picture on its side, pixel shape included.
    const bool sideways = quarter_turns % 2 == 1;
    probe.width = sideways ? *height : *width;
    probe.height = sideways ? *width : *height;
    probe.picture.sar_num = sideways ? sar_den : sar_num;
    probe.picture.sar_den = sideways ? sar_num : sar_den;
    probe.r_frame_rate = std::move(*rate);
    probe.duration = durations.empty() ? 0.0 : durations.front();
    probe.frames = nb_frames ? *nb_frames : frames_from_duration(probe.r_frame_rate, probe.duration);
    return probe;
}

Result<std::string> run_ffprobe_query(const SourceFile& source, const std::vector<std::string>& query,
                                      std::chrono::seconds time_limit,
                                      const std::optional<std::filesystem::path>& tool_dir) {
    // ffprobe would call it "Invalid data found when processing input".
    struct stat st{};
    if (::fstat(source.fd(), &st) == 0 && st.st_size == 0) {
        return make_error(ErrorCode::Unsupported, source.path().string() + " is empty");
    }
    auto command = tool_command("ffprobe", tool_dir);
    if (!command) return command.error();
    auto formats = readable_formats(*command);
    if (!formats) return formats.error();
    auto run = [&](const std::string& allowed) {
        command->args = {"-v", "error"};
        command->args.insert(command->args.end(), query.begin(), query.end());
        const auto input = input_args(SourceInput{0, "", allowed});
        command->args.insert(command->args.end(), input.begin(), input.end());
        return run_tool(*command, time_limit, {source.fd()});
    };
    auto output = run(*formats);
    if (!output) return output.error();
    if (!output->status.success()) {
        // A list an earlier run kept may lack a container this ffprobe reads: asked again, once.
        if (auto fresh = formats_after_refusal(*command, *formats, lossy_utf8(output->err))) {
            output = run(*fresh);
            if (!output) return output.error();
        }
    }
    if (!output->status.success()) {
        std::string errors = lossy_utf8(output->err);
        while (!errors.empty() && is_space(errors.back())) errors.pop_back();
        return unreadable_source(source, "ffprobe", errors + " (" + output->status.describe() + ")");
    }
    return std::move(output->out);
}

Result<VideoProbe> run_ffprobe(const SourceFile& source, const std::optional<std::filesystem::path>& tool_dir) {
    // "V": a cover picture of an audio file is no video stream.
    auto output = run_ffprobe_query(
        source,
        {"-select_streams", "V:0", "-show_entries",
         "stream=index,width,height,r_frame_rate,nb_frames,duration,codec_name,profile,pix_fmt,"
         "sample_aspect_ratio,color_space,color_primaries,color_transfer,color_range",
         "-show_entries", "stream_side_data=rotation", "-show_entries", "format=duration,format_name", "-of",
         "default=noprint_wrappers=1"},
        kProbeTimeLimit, tool_dir);
    if (!output) return output.error();
    if (!is_valid_utf8(*output)) {
        return make_error(ErrorCode::Parse, "ffprobe output is not valid UTF-8");
    }
    auto probe = parse_ffprobe_output(*output, source.path().string());
    if (!probe && probe.error().code == ErrorCode::Parse) {
        // A stream without a size or rate (an animated WebP, which ffmpeg cannot decode, has 0x0).
        log::warn("ffprobe found no usable video stream in " + source.path().string() + ": " + probe.error().message);
        return make_error(ErrorCode::Unsupported, source.path().string() + " is not a video we can read");
    }
    return probe;
}

SourceInput probe_input(const VideoProbe& probe) { return SourceInput{0, probe.format_name, "", probe.stream_index}; }

Result<VideoProbe> run_ffprobe(const std::filesystem::path& video_path,
                               const std::optional<std::filesystem::path>& tool_dir) {
    auto source = SourceFile::open(video_path);
    if (!source) return std::move(source).error();
    return run_ffprobe(*source, tool_dir);
}

std::uint64_t frames_from_duration(std::string_view rate, double seconds) {
    const std::size_t slash = rate.find('/');
    if (slash == std::string_view::npos) return 0;
    const double numerator = parse_float(rate.substr(0, slash)).value_or(30.0);
    const double denominator = parse_float(rate.substr(slash + 1)).value_or(1.0);
    return saturating_u64(std::round(seconds * numerator / denominator));
}

bool is_playable(const VideoProbe& probe, std::string_view platform) {
    bool container = false;
    std::string_view names = probe.format_name;
    for (;;) {
        const std::size_t comma = names.find(',');
        const std::string_view item = names.substr(0, comma);
        if (item == "mp4" || item == "mov") container = true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    if (!container) return false;
    if (probe.codec_name == "h264") return probe.pix_fmt == "yuv420p" || probe.pix_fmt == "yuvj420p";
    if (platform == "macos" && probe.codec_name == "hevc") {
        return probe.pix_fmt == "yuv420p" || probe.pix_fmt == "yuvj420p" || probe.pix_fmt == "yuv420p10le";
    }
    return false;
}

}  // namespace qrv::media

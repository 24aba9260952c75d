#include "media/video_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/text_lines.h"
#include "base/utf8.h"
#include "media/frame_pipe.h"
#include "media/frame_span.h"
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

// ffmpeg's decoders that draw text art as pictures (tty, bintext, xbin, idf): no video, yet ffprobe
// reports a video stream for it (an XBin or binary text file, known by its contents).
bool is_text_picture(std::string_view codec) {
    return codec == "ansi" || codec == "bintext" || codec == "xbin" || codec == "idf";
}

// One video stream as ffprobe describes it.
struct StreamEntries {
    std::optional<std::uint64_t> index, width, height, nb_frames;
    std::optional<std::string> rate;
    std::string avg_rate;
    std::optional<double> duration, start;
    bool flagged_default = false;
    std::uint64_t sar_num = 1, sar_den = 1;
    std::uint32_t quarter_turns = 0;
    std::string codec_name, profile, pix_fmt;
    SourcePicture picture;
};

struct FormatEntries {
    std::string format_name;
    std::optional<double> duration, start;
};

void read_stream_entry(StreamEntries& s, std::string_view key, std::string_view value) {
    if (key == "index") s.index = parse_count(value);
    else if (key == "width") s.width = parse_count(value);
    else if (key == "height") s.height = parse_count(value);
    else if (key == "nb_frames") s.nb_frames = parse_count(value);
    else if (key == "duration") s.duration = parse_float(value);
    else if (key == "start_time") s.start = parse_float(value);
    else if (key == "r_frame_rate") s.rate = std::string(value);
    else if (key == "avg_frame_rate") s.avg_rate = std::string(value);
    else if (key == "codec_name") s.codec_name = std::string(value);
    else if (key == "profile") s.profile = std::string(value);
    else if (key == "pix_fmt") s.pix_fmt = std::string(value);
    else if (key == "sample_aspect_ratio") std::tie(s.sar_num, s.sar_den) = parse_aspect(value);
    else if (key == "color_space") s.picture.matrix = known_matrix(value);
    else if (key == "color_primaries") s.picture.primaries = known_primaries(value);
    else if (key == "color_transfer") s.picture.transfer = known_transfer(value);
    else if (key == "color_range") s.picture.range = known_range(value);
    else if (key == "rotation") s.quarter_turns = parse_quarter_turns(value);
    else if (key == "DISPOSITION:default") s.flagged_default = value == "1";
}

// The stream a player shows: the one flagged default when only some are, else the first.
const StreamEntries& shown_stream(const std::vector<StreamEntries>& streams) {
    const auto is_default = [](const StreamEntries& s) { return s.flagged_default; };
    const auto flagged = static_cast<std::size_t>(std::count_if(streams.begin(), streams.end(), is_default));
    if (flagged == 0 || flagged == streams.size()) return streams.front();
    return *std::find_if(streams.begin(), streams.end(), is_default);
}

// The frames the decoder gives at the stream's rate (it places them on that rate's grid): a
// constant-rate stream's own count, a variable-rate stream's length at the rate. The file's length
// may hold sound beyond the picture: it only estimates a variable-rate stream's length.
void count_frames(VideoProbe& probe, const StreamEntries& s, const FormatEntries& format) {
    const auto rate = read_rate(probe.r_frame_rate);
    const auto average = read_rate(s.avg_rate);
    // avg / r within 0.1 %, as whole-number fractions.
    const bool constant = !rate || !average ||
                          std::abs(static_cast<long double>(average->num) * static_cast<long double>(rate->den) /
                                       (static_cast<long double>(average->den) * static_cast<long double>(rate->num)) -
                                   1.0L) < 1e-3L;
    probe.duration = s.duration.value_or(format.duration.value_or(0.0));
    if (constant && s.nb_frames) {
        probe.frames = *s.nb_frames;
    } else if (s.duration) {
        probe.frames = frames_from_duration(probe.r_frame_rate, *s.duration);
    } else if (s.nb_frames) {
        probe.frames = *s.nb_frames;
    } else if (!constant && format.duration) {
        const double file_start = format.start.value_or(0.0);
        probe.frames = frames_from_duration(probe.r_frame_rate,
                                            *format.duration + file_start - s.start.value_or(file_start));
    } else {
        probe.needs_count = true;
        // Without any length the file has no time stamps to seek by.
        probe.seekable = format.duration.has_value();
    }
}

}  // namespace

Result<VideoProbe> parse_ffprobe_output(std::string_view stdout_text, std::string_view source) {
    std::vector<StreamEntries> streams;
    FormatEntries format;
    enum class Section { None, Stream, Format, Program } section = Section::None;
    for (std::string_view line : split_lines(stdout_text)) {
        line = trim_unicode_space(line);
        if (line.starts_with("[")) {
            // A program lists its streams again (MPEG-TS); a stream's side data is its own.
            if (line == "[PROGRAM]") section = Section::Program;
            else if (line == "[/PROGRAM]" || line == "[/STREAM]" || line == "[/FORMAT]") section = Section::None;
            else if (section == Section::Program) continue;
            else if (line == "[FORMAT]") section = Section::Format;
            else if (line == "[STREAM]") {
                streams.emplace_back();
                section = Section::Stream;
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || section == Section::Program) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (section == Section::Format || key == "format_name") {
            if (key == "format_name") format.format_name = std::string(value);
            else if (key == "duration") format.duration = parse_float(value);
            else if (key == "start_time") format.start = parse_float(value);
            continue;
        }
        // Lines outside any section describe one stream, once one of the keys every stream has is seen.
        if (section == Section::None && streams.empty()) {
            if (key != "index" && key != "width" && key != "height" && key != "r_frame_rate" && key != "codec_name") {
                continue;
            }
            streams.emplace_back();
        }
        if (!streams.empty()) read_stream_entry(streams.back(), key, value);
    }
    if (streams.empty() || is_text_picture(shown_stream(streams).codec_name)) {
        return make_error(ErrorCode::Unsupported, std::string(source) + " has no video stream");
    }
    const StreamEntries& s = shown_stream(streams);
    // A zero side would make every raw frame zero bytes long: nothing could be decoded.
    if (!s.width || !s.height || !s.rate || *s.width == 0 || *s.height == 0) {
        return make_error(ErrorCode::Parse, "ffprobe unexpected output: " + std::string(stdout_text));
    }
    VideoProbe probe;
    probe.stream_index = s.index;
    probe.codec_name = s.codec_name;
    probe.profile = s.profile;
    probe.pix_fmt = s.pix_fmt;
    probe.format_name = format.format_name;
    probe.picture = s.picture;
    probe.rotation = 90 * s.quarter_turns;
    probe.picture.lines = *s.height;
    // ffmpeg's autorotation turns a quarter-turned picture on its side, pixel shape included.
    const bool sideways = s.quarter_turns % 2 == 1;
    probe.width = sideways ? *s.height : *s.width;
    probe.height = sideways ? *s.width : *s.height;
    probe.picture.sar_num = sideways ? s.sar_den : s.sar_num;
    probe.picture.sar_den = sideways ? s.sar_num : s.sar_den;
    probe.r_frame_rate = *s.rate;
    if (format.start && *format.start > 0 && *format.start < 1e9) probe.file_start_secs = *format.start;
    if (s.start && format.start && *s.start > *format.start && *s.start - *format.start < 1e9) {
        probe.start_secs = *s.start - *format.start;
    }
    count_frames(probe, s, format);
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
        const std::string errors = lossy_utf8(output->err);
        return unreadable_source(source, "ffprobe",
                                 std::string(trim_unicode_space(errors)) + " (" + output->status.describe() + ")");
    }
    return std::move(output->out);
}

namespace {

// A count by reading demuxes the whole file, and one import probes it several times (its facts,
// thumbnails, content, proxy): the last few counts are kept for the file as it stands.
struct KeptCount {
    FileStamp stamp;
    std::optional<std::uint64_t> stream;
    std::uint64_t frames = 0;
};

Result<std::uint64_t> count_source_frames(const SourceFile& source, std::optional<std::uint64_t> stream,
                                          const std::optional<std::filesystem::path>& tool_dir) {
    static std::mutex mutex;
    static std::deque<KeptCount> kept;
    constexpr std::size_t kMostKept = 8;
    const auto stamp = regular_file_stamp(source.fd());
    if (stamp) {
        std::lock_guard lock(mutex);
        for (const KeptCount& k : kept) {
            if (k.stamp == *stamp && k.stream == stream) return k.frames;
        }
    }
    auto counted = count_stream_packets(source, stream, tool_dir);
    if (counted && stamp) {
        std::lock_guard lock(mutex);
        kept.push_front(KeptCount{*stamp, stream, *counted});
        if (kept.size() > kMostKept) kept.pop_back();
    }
    return counted;
}

}  // namespace

Result<VideoProbe> run_ffprobe(const SourceFile& source, const std::optional<std::filesystem::path>& tool_dir) {
    // "V": a cover picture is no video stream. Every other one is listed, so that the one the file
    // flags default can be chosen.
    auto output = run_ffprobe_query(
        source,
        {"-select_streams", "V", "-show_entries",
         "stream=index,width,height,r_frame_rate,avg_frame_rate,nb_frames,duration,start_time,codec_name,profile,"
         "pix_fmt,sample_aspect_ratio,color_space,color_primaries,color_transfer,color_range",
         "-show_entries", "stream_disposition=default", "-show_entries", "stream_side_data=rotation",
         "-show_entries", "format=duration,start_time,format_name", "-of", "default"},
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
    if (!probe || !probe->needs_count) return probe;
    auto counted = count_source_frames(source, probe->stream_index, tool_dir);
    if (!counted) return counted.error();
    probe->frames = *counted;
    probe->needs_count = false;
    if (probe->duration <= 0) {
        const ExactRate rate = exact_rate(probe->r_frame_rate);
        probe->duration = static_cast<double>(*counted) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
    }
    return probe;
}

Result<std::uint64_t> count_stream_packets(const SourceFile& source, std::optional<std::uint64_t> stream_index,
                                           const std::optional<std::filesystem::path>& tool_dir) {
    const std::string stream = stream_index ? std::to_string(*stream_index) : std::string("v:0");
    auto output = run_ffprobe_query(source,
                                    {"-select_streams", stream, "-count_packets", "-show_entries",
                                     "stream=nb_read_packets", "-of", "csv=p=0"},
                                    kCountTimeLimit, tool_dir);
    if (!output) return output.error();
    std::string_view text = trim_unicode_space(*output);
    while (!text.empty() && text.back() == ',') text.remove_suffix(1);
    // No such stream, or ffprobe's "N/A" when not one packet could be read.
    if (text.empty() || text == "N/A") return std::uint64_t{0};
    if (auto count = parse_count(text)) return *count;
    return make_error(ErrorCode::Parse, "ffprobe unexpected output: " + std::string(text));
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

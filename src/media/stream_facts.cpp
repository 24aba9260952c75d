#include "media/stream_facts.h"

#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "base/side_thread.h"
#include "base/utf8.h"
#include "base/file_io.h"
#include "media/frame_pipe.h"
#include "media/mp4_index.h"
#include "media/tool_location.h"
#include "media/video_probe.h"
#include "platform/process.h"

namespace qrv::media {

namespace {

// Counting packets demuxes the whole file: a long export takes a while, yet never this long.
constexpr std::chrono::seconds kCountTimeLimit{600};

// ffprobe's first csv answer to `query` about `source`, line end and trailing commas trimmed;
// stopped after `time_limit`.
Result<std::string> probe_value(const SourceFile& source, const std::optional<std::filesystem::path>& tool_dir,
                                std::vector<std::string> query, std::chrono::seconds time_limit) {
    auto command = tool_command("ffprobe", tool_dir);
    if (!command) return command.error();
    auto formats = readable_formats(*command);
    if (!formats) return formats.error();
    command->args = {"-v", "error"};
    command->args.insert(command->args.end(), query.begin(), query.end());
    command->args.insert(command->args.end(), {"-of", "csv=p=0"});
    const auto input = input_args(SourceInput{0, "", *formats});
    command->args.insert(command->args.end(), input.begin(), input.end());
    auto output = run_tool(*command, time_limit, {source.fd()});
    if (!output) return output.error();
    if (!output->status.success()) {
        if (auto refusal = refused_container(source, output->err)) return *refusal;
        return make_error(ErrorCode::Process,
                          "ffprobe failed: " + name_source(lossy_utf8(output->err), 0, source.path()));
    }
    std::string text = output->out;
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && text.back() == ',') text.pop_back();
    return text;
}

// The frames the file's own index lists inside it; nothing when it has no such index.
std::optional<std::uint64_t> indexed_frames(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    return indexed_video_frames(file->get());
}

}  // namespace

Result<std::uint64_t> count_video_frames(const std::filesystem::path& video_path,
                                         const std::optional<std::filesystem::path>& tool_dir) {
    auto source = SourceFile::open(video_path);
    if (!source) return std::move(source).error();
    auto text = probe_value(*source, tool_dir,
                            {"-select_streams", "v:0", "-count_packets", "-show_entries", "stream=nb_read_packets"},
                            kCountTimeLimit);
    if (!text) return text.error();
    if (text->empty()) return std::uint64_t{0};  // no video stream
    std::uint64_t count = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), count);
    if (ec != std::errc{} || end != text->data() + text->size()) {
        return make_error(ErrorCode::Parse, "ffprobe unexpected output: " + *text);
    }
    return count;
}

Result<std::string> first_audio_codec(const SourceFile& source, const std::optional<std::filesystem::path>& tool_dir) {
    return probe_value(source, tool_dir, {"-select_streams", "a:0", "-show_entries", "stream=codec_name"},
                       kProbeTimeLimit);
}

Result<SourceProbe> probe_source(const SourceFile& source, bool with_audio_codec) {
    std::optional<std::string> audio;
    std::jthread audio_probe;
    if (with_audio_codec) {
        audio_probe = start_side_thread([&] { audio = first_audio_codec(source).value_or(""); });
    }
    auto video = run_ffprobe(source);
    if (audio_probe.joinable()) audio_probe.join();
    if (!video) return video.error();
    return SourceProbe{std::move(*video), std::move(audio)};
}

Status check_encoded_frames(const std::filesystem::path& path, std::uint64_t frames_sent) {
    // An MP4 or QuickTime file's own index says which frames it holds and where: nothing reads it all again.
    std::uint64_t frames = 0;
    if (const auto indexed = indexed_frames(path)) {
        frames = *indexed;
    } else {
        auto counted = count_video_frames(path);
        if (!counted) return counted.error();
        frames = *counted;
    }
    if (frames != frames_sent) {
        return make_error(ErrorCode::Io, "the encoded file holds " + std::to_string(frames) + " of " +
                                             std::to_string(frames_sent) + " frames");
    }
    return {};
}

}  // namespace qrv::media

/*
 * Answers the export's questions about streams by running ffprobe and checking what it says. Codec
 * names come from a text query that is cut into one value per stream, while frame numbers come
 * from a count of packets over an opened file. The check of a finished file builds on that count,
 * and the probe of a source runs the codec query on a side thread beside the main probe.
 */
#include "media/stream_facts.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/side_thread.h"
#include "base/text_lines.h"
#include "base/utf8.h"
#include "media/frame_pipe.h"
#include "media/tool_location.h"
#include "media/video_probe.h"
#include "platform/process.h"

namespace qrv::media {

namespace {

// ffprobe's csv answer to `query` about `source`, one line per stream, trailing commas trimmed.
Result<std::vector<std::string>> probe_values(const SourceFile& source,
                                              const std::optional<std::filesystem::path>& tool_dir,
                                              std::vector<std::string> query, std::chrono::seconds time_limit) {
    query.insert(query.end(), {"-of", "csv=p=0"});
    auto output = run_ffprobe_query(source, query, time_limit, tool_dir);
    if (!output) return output.error();
    std::vector<std::string> values;
    // A line "aac,," is kept as "aac"; one of commas alone is kept as "", so later streams keep
    // their positions.
    for (std::string_view line : split_lines(*output)) {
        while (!line.empty() && line.back() == ',') line.remove_suffix(1);
        values.emplace_back(line);
    }
    return values;
}

}  // namespace

Result<std::uint64_t> count_video_frames(const std::filesystem::path& video_path,
                                         const std::optional<std::filesystem::path>& tool_dir) {
    auto source = SourceFile::open(video_path);
    if (!source) return std::move(source).error();
    return count_stream_packets(*source, std::nullopt, tool_dir);
}

Result<std::vector<std::string>> audio_codecs(const SourceFile& source,
                                              const std::optional<std::filesystem::path>& tool_dir) {
    return probe_values(source, tool_dir, {"-select_streams", "a", "-show_entries", "stream=codec_name"},
                        kProbeTimeLimit);
}

Result<SourceProbe> probe_source(const SourceFile& source, bool with_audio_codecs) {
    // Declared before the thread that writes it: locals are destroyed in reverse order, so if
    // run_ffprobe throws, the jthread is joined while `audio` still exists.
    std::optional<std::vector<std::string>> audio;
    std::jthread audio_probe;
    if (with_audio_codecs) {
        // A failed look leaves every track to a copy, as an unknown codec would.
        audio_probe = start_side_thread([&] { audio = audio_codecs(source).value_or(std::vector<std::string>{}); });
    }
    auto video = run_ffprobe(source);
    // No lock guards `audio`, so it may be read only after this join. Without a side thread there
    // is nothing to join and `audio` stays unset.
    if (audio_probe.joinable()) audio_probe.join();
    if (!video) return video.error();
    return SourceProbe{std::move(*video), std::move(audio)};
}

Status check_encoded_frames(const std::filesystem::path& path, std::uint64_t frames_sent) {
    // Every packet read back, not the index's claim: a frame whose bytes never reached the disk is not held.
    auto frames = count_video_frames(path);
    if (!frames) return frames.error();
    // A surplus fails like a shortfall: 301 packets for 300 frames sent is an error too.
    if (*frames != frames_sent) {
        return make_error(ErrorCode::Io, "the encoded file holds " + std::to_string(*frames) + " of " +
                                             std::to_string(frames_sent) + " frames");
    }
    return {};
}

}  // namespace qrv::media

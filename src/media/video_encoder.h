#pragma once
// The ffmpeg video encoder family, chosen once per process by one-frame test encodes (or taken from
// an earlier run's, kept while ffmpeg is the same file: tool_facts.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::media {

enum class VideoEncoder : std::uint8_t {
    VideoToolbox = 0,  // full branches in the argument builders; never chosen here
    Nvenc = 1,
    Qsv = 2,
    Amf = 3,
    MediaFoundation = 4,
    Libx264 = 5,
    Mpeg4 = 6,  // fallback, never probed
};

// "Nvenc", "Libx264", ... exactly as the kind is named.
[[nodiscard]] std::string_view video_encoder_name(VideoEncoder encoder) noexcept;

// True when ffmpeg starts and encodes one 128x128 black frame with `encoder_name` to the null
// output with exit code 0. All its output is discarded; stdin is /dev/null. Prints nothing.
[[nodiscard]] bool probe_encoder(const std::string& encoder_name,
                                 const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// One selection cell. Probes h264_nvenc, h264_qsv, h264_amf, h264_mf and libx264 all at once (each
// on a thread of its own) and keeps the first of them in this order that probes true, printing
// "video encoder selected: {name} ({kind})"; Mpeg4 silently when none does. A name an earlier run's
// probes chose (Memory::recall) is taken without probing, with the same line; a name the probes
// chose is handed to Memory::keep (never the silent Mpeg4: that may be a passing failure).
// Concurrent first callers block until the one running selection is done; once per cell.
class EncoderSelector {
public:
    // Called for the five names from five threads at once.
    using Probe = std::function<bool(const std::string& encoder_name)>;
    struct Memory {
        std::function<std::optional<std::string>()> recall;  // a name that is not one of the five is ignored
        std::function<void(const std::string& encoder_name)> keep;
    };
    explicit EncoderSelector(Probe probe, Memory memory = {});
    EncoderSelector(const EncoderSelector&) = delete;
    EncoderSelector& operator=(const EncoderSelector&) = delete;

    [[nodiscard]] VideoEncoder choose();

private:
    Probe probe_;
    Memory memory_;
    std::once_flag once_;
    VideoEncoder chosen_ = VideoEncoder::Mpeg4;
};

// The process's encoder family: the first call selects (with ffmpeg beside the program; the choice
// of an earlier run with the very same ffmpeg is kept in the data folder, tool_facts.h), later
// calls return the stored kind at once. Thread-safe.
[[nodiscard]] VideoEncoder choose_video_encoder();

// Starts the process's selection on a thread of its own unless it has started already, so that an
// export can have it made while it opens its models (at once when an earlier run's choice is
// kept); choose_video_encoder() then waits for it or finds it done. Returns at once. Thread-safe.
void start_video_encoder_choice();

}  // namespace qrv::media

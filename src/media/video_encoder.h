#pragma once
// The ffmpeg video encoder family, chosen once per process by one-frame test encodes (or taken from
// an earlier run's, kept while ffmpeg is the same file: tool_facts.h), and chosen again when the
// chosen encoder fails to open in a real encode.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// True when ffmpeg's error output says the video encoder (output stream 0:0, the video in every
// line here) could not be opened: its driver or device gone, a size it cannot take. Pure.
[[nodiscard]] bool video_encoder_failed_to_open(std::string_view ffmpeg_errors);

// One selection cell. Probes h264_nvenc, h264_qsv, h264_amf, h264_mf and libx264 all at once (each
// on a thread of its own) and keeps the first of them in this order that probes true, printing
// "video encoder selected: {name} ({kind})"; Mpeg4 silently when none does. A name an earlier run's
// probes chose (Memory::recall) is taken with the same line: libx264 at once, a hardware encoder
// once its own probe still passes (else the others are probed). A name the probes chose is handed
// to Memory::keep; when none works, a kept name is dropped (Memory::forget) and the silent Mpeg4 is
// not kept (that may be a passing failure). Concurrent callers block while a selection runs.
class EncoderSelector {
public:
    // Called for several names from several threads at once.
    using Probe = std::function<bool(const std::string& encoder_name)>;
    struct Memory {
        std::function<std::optional<std::string>()> recall;  // a name that is not one of the five is ignored
        std::function<void(const std::string& encoder_name)> keep;
        std::function<void()> forget;
    };
    explicit EncoderSelector(Probe probe, Memory memory = {});
    EncoderSelector(const EncoderSelector&) = delete;
    EncoderSelector& operator=(const EncoderSelector&) = delete;

    // The first call selects; later calls give the same kind without probing.
    [[nodiscard]] VideoEncoder choose();

    // After `failed` could not be opened in a real encode: the kind to use instead. When it is the
    // present choice, the kept name is dropped and the kinds that never failed so in this cell are
    // probed again (a kept name is not taken), the result kept as by choose(); when another caller
    // has already chosen again, its choice. Gives `failed` itself only when it is Mpeg4 (nothing
    // is left to try). A failed kind is never chosen again by this cell.
    [[nodiscard]] VideoEncoder choose_again(VideoEncoder failed);

private:
    void select(bool take_kept);

    Probe probe_;
    Memory memory_;
    std::mutex mutex_;
    bool selected_ = false;
    std::vector<VideoEncoder> failed_;  // kinds that could not be opened in a real encode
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

// The process's EncoderSelector::choose_again: the kind to encode with after `failed` could not be
// opened (the kept choice forgotten, a new one kept). Thread-safe; blocks while probes run.
[[nodiscard]] VideoEncoder choose_video_encoder_again(VideoEncoder failed);

}  // namespace qrv::media

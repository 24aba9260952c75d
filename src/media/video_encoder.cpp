#include "media/video_encoder.h"

#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/side_thread.h"
#include "media/tool_facts.h"
#include "media/tool_location.h"
#include "platform/process.h"

namespace qrv::media {

std::string_view video_encoder_name(VideoEncoder encoder) noexcept {
    switch (encoder) {
        case VideoEncoder::VideoToolbox: return "VideoToolbox";
        case VideoEncoder::Nvenc: return "Nvenc";
        case VideoEncoder::Qsv: return "Qsv";
        case VideoEncoder::Amf: return "Amf";
        case VideoEncoder::MediaFoundation: return "MediaFoundation";
        case VideoEncoder::Libx264: return "Libx264";
        case VideoEncoder::Mpeg4: return "Mpeg4";
    }
    return "Mpeg4";
}

bool probe_encoder(const std::string& encoder_name, const std::optional<std::filesystem::path>& tool_dir) {
    auto command = tool_command("ffmpeg", tool_dir);
    if (!command) return false;
    command->args = {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=128x128:r=30:d=0.04",
                     "-frames:v", "1", "-pix_fmt", "yuv420p", "-c:v", encoder_name, "-f", "null", "-"};
    platform::SpawnOptions options;
    options.in = platform::Stdio::Null;
    options.out = platform::Stdio::Null;
    options.err = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn(command->argv(), options);
    if (!child) return false;
    auto status = child->wait();
    return status && status->success();
}

EncoderSelector::EncoderSelector(Probe probe, Memory memory) : probe_(std::move(probe)), memory_(std::move(memory)) {}

VideoEncoder EncoderSelector::choose() {
    std::call_once(once_, [this] {
        static constexpr std::pair<const char*, VideoEncoder> kOrder[] = {
            {"h264_nvenc", VideoEncoder::Nvenc},
            {"h264_qsv", VideoEncoder::Qsv},
            {"h264_amf", VideoEncoder::Amf},
            {"h264_mf", VideoEncoder::MediaFoundation},
            {"libx264", VideoEncoder::Libx264},
        };
        auto select = [this](std::size_t i) {
            const auto& [name, kind] = kOrder[i];
            log::line(std::string("video encoder selected: ") + name + " (" + std::string(video_encoder_name(kind)) +
                      ")");
            chosen_ = kind;
        };
        if (const auto kept = memory_.recall ? memory_.recall() : std::nullopt) {
            for (std::size_t i = 0; i < std::size(kOrder); ++i) {
                if (*kept == kOrder[i].first) return select(i);
            }
        }
        // Every test encode runs at once; the answer is still the first in the fixed order that works.
        std::array<bool, std::size(kOrder)> works{};
        {
            std::vector<std::jthread> probes;
            for (std::size_t i = 0; i < std::size(kOrder); ++i) {
                probes.push_back(start_side_thread([this, &works, i] { works[i] = probe_(kOrder[i].first); }));
            }
        }
        for (std::size_t i = 0; i < std::size(kOrder); ++i) {
            if (works[i]) {
                if (memory_.keep) memory_.keep(kOrder[i].first);
                return select(i);
            }
        }
        chosen_ = VideoEncoder::Mpeg4;
    });
    return chosen_;
}

namespace {
constexpr std::string_view kEncoderFact = "video_encoder";

EncoderSelector& process_selector() {
    // The choice is kept for the ffmpeg beside the program, the one the test encodes run.
    static EncoderSelector selector([](const std::string& name) { return probe_encoder(name); },
                                    {[]() -> std::optional<std::string> {
                                         auto ffmpeg = tool_command("ffmpeg");
                                         if (!ffmpeg) return std::nullopt;
                                         return kept_tool_fact(ffmpeg->program, kEncoderFact);
                                     },
                                     [](const std::string& name) {
                                         if (auto ffmpeg = tool_command("ffmpeg")) {
                                             keep_tool_fact(ffmpeg->program, kEncoderFact, name);
                                         }
                                     }});
    return selector;
}
}  // namespace

VideoEncoder choose_video_encoder() { return process_selector().choose(); }

void start_video_encoder_choice() {
    // The selector exists before the thread, so the thread ends (joined at exit) before it goes.
    (void)process_selector();
    static std::once_flag once;
    std::call_once(once, [] {
        static std::jthread ahead = start_side_thread([] { (void)choose_video_encoder(); });
    });
}

}  // namespace qrv::media

/*
 * Chooses the video encoder by letting ffmpeg try each one, and chooses again when one fails in
 * real use. The free functions at the end share one EncoderSelector, whose mutex guards the choice
 * and the list of failed kinds. It asks probe_encoder about the names in kOrder and keeps the
 * winner as a fact about the ffmpeg file, so a later run can skip most tests.
 */
#include "media/video_encoder.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/side_thread.h"
#include "base/text_lines.h"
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
    // At 30 frames a second, 0.04 s is 1.2 frames, enough for the single frame that -frames:v lets
    // through.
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

bool video_encoder_failed_to_open(std::string_view ffmpeg_errors) {
    // "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 ..."
    // (ffmpeg 5 and 6) or "[vost#0:0/h264_nvenc @ 0x...] Error while opening encoder ..." (ffmpeg 7).
    for (const std::string_view line : split_lines(ffmpeg_errors)) {
        // Both pieces must stand on the same line, so a failure reported for another stream, such
        // as #0:1, does not count against the video encoder.
        if (line.find("Error while opening encoder") != std::string_view::npos &&
            line.find("#0:0") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

namespace {

// The order is the preference, hardware before libx264. The names are also what Memory stores, so
// a kept name that matches no entry here leads to fresh probes.
constexpr std::pair<const char*, VideoEncoder> kOrder[] = {
    {"h264_nvenc", VideoEncoder::Nvenc},
    {"h264_qsv", VideoEncoder::Qsv},
    {"h264_amf", VideoEncoder::Amf},
    {"h264_mf", VideoEncoder::MediaFoundation},
    {"libx264", VideoEncoder::Libx264},
};

}  // namespace

// The functions in Memory may be empty and are tested before each use; probe_ is called untested,
// so it must be set.
EncoderSelector::EncoderSelector(Probe probe, Memory memory) : probe_(std::move(probe)), memory_(std::move(memory)) {}

VideoEncoder EncoderSelector::choose() {
    std::lock_guard lock(mutex_);
    // The flag is needed because chosen_ starts as Mpeg4, which is also a valid result of a
    // selection.
    if (!selected_) select(true);
    return chosen_;
}

VideoEncoder EncoderSelector::choose_again(VideoEncoder failed) {
    std::lock_guard lock(mutex_);
    if (failed == VideoEncoder::Mpeg4) return failed;
    const bool known = std::find(failed_.begin(), failed_.end(), failed) != failed_.end();
    if (!known) failed_.push_back(failed);
    // If two exports both fail with Nvenc, the first probes again and gets, say, Libx264; the
    // second finds chosen_ already changed and takes Libx264 without probing.
    if (!selected_) {
        select(true);
    } else if (chosen_ == failed) {
        // select(false) never reads the kept name and so would not drop it when nothing works; it
        // has to be forgotten here.
        if (memory_.forget) memory_.forget();
        select(false);
    }
    return chosen_;
}

// The caller must hold mutex_. selected_ is set even when the result is Mpeg4, so that fallback
// stays for the life of the selector.
void EncoderSelector::select(bool take_kept) {
    selected_ = true;
    auto usable = [this](std::size_t i) {
        return std::find(failed_.begin(), failed_.end(), kOrder[i].second) == failed_.end();
    };
    auto take = [this](std::size_t i) {
        const auto& [name, kind] = kOrder[i];
        log::line(std::string("video encoder selected: ") + name + " (" + std::string(video_encoder_name(kind)) + ")");
        chosen_ = kind;
    };
    const auto kept = take_kept && memory_.recall ? memory_.recall() : std::nullopt;
    std::optional<std::size_t> tested;  // a kept hardware encoder whose own test encode failed
    for (std::size_t i = 0; kept && i < std::size(kOrder); ++i) {
        // A kept name is also passed over when its kind has already failed in a real encode.
        if (*kept != kOrder[i].first || !usable(i)) continue;
        // Drivers and devices change under the same ffmpeg; libx264 is part of it.
        if (kOrder[i].second == VideoEncoder::Libx264 || probe_(kOrder[i].first)) return take(i);
        log::warn(std::string("the video encoder an earlier run chose, ") + kOrder[i].first +
                  ", no longer works; testing the others");
        tested = i;
    }
    // Every test encode runs at once; the answer is still the first in the fixed order that works.
    std::array<bool, std::size(kOrder)> works{};
    {
        // Leaving this block joins the threads, so every result is written before works is read.
        // Each thread writes only its own element, which needs no lock.
        std::vector<std::jthread> probes;
        for (std::size_t i = 0; i < std::size(kOrder); ++i) {
            // An empty tested equals no index, so nothing is skipped on its account.
            if (!usable(i) || i == tested) continue;
            probes.push_back(start_side_thread([this, &works, i] { works[i] = probe_(kOrder[i].first); }));
        }
    }
    // Speed does not matter: if h264_qsv and libx264 both pass, h264_qsv wins even when libx264
    // finished first.
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
        if (works[i]) {
            if (memory_.keep) memory_.keep(kOrder[i].first);
            return take(i);
        }
    }
    if (kept && memory_.forget) memory_.forget();
    chosen_ = VideoEncoder::Mpeg4;
}

namespace {
constexpr std::string_view kEncoderFact = "video_encoder";

// Without ffmpeg, recall gives nothing, keep and forget do nothing, and each probe returns false,
// which leaves Mpeg4.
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
                                     },
                                     [] {
                                         if (auto ffmpeg = tool_command("ffmpeg")) {
                                             forget_tool_fact(ffmpeg->program, kEncoderFact);
                                         }
                                     }});
    return selector;
}
}  // namespace

VideoEncoder choose_video_encoder() { return process_selector().choose(); }

VideoEncoder choose_video_encoder_again(VideoEncoder failed) { return process_selector().choose_again(failed); }

void start_video_encoder_choice() {
    // The selector exists before the thread, so the thread ends (joined at exit) before it goes.
    (void)process_selector();
    static std::once_flag once;
    // If a selection was already made through choose_video_encoder, the thread still starts, finds
    // it done and ends.
    std::call_once(once, [] {
        static std::jthread ahead = start_side_thread([] { (void)choose_video_encoder(); });
    });
}

}  // namespace qrv::media

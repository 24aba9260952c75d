/*
 * Checks how a video encoder is picked. EncoderSelector probes its candidates at the same time,
 * takes the first in a fixed order that passed, and falls back to mpeg4 when none did. A choice
 * kept by an earlier run can shorten this, and choose_again leaves out an encoder that failed in a
 * real encode. The result is remembered, so later and concurrent callers share it without new
 * probes or a second line on stderr. The selector tests supply their own probes; the last ones run
 * ffmpeg, fake or real, and use the choice shared by the whole process.
 */
#include "media/video_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_tool.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {

TEST(VideoEncoderName, EveryKind) {
    using enum VideoEncoder;
    EXPECT_EQ(video_encoder_name(VideoToolbox), "VideoToolbox");
    EXPECT_EQ(video_encoder_name(Nvenc), "Nvenc");
    EXPECT_EQ(video_encoder_name(Qsv), "Qsv");
    EXPECT_EQ(video_encoder_name(Amf), "Amf");
    EXPECT_EQ(video_encoder_name(MediaFoundation), "MediaFoundation");
    EXPECT_EQ(video_encoder_name(Libx264), "Libx264");
    EXPECT_EQ(video_encoder_name(Mpeg4), "Mpeg4");
}

// A selector whose test encodes pass for the names in `works`, with an earlier run's choice `kept`,
// recording what it tests, keeps and forgets.
struct RecordingSelector {
    // The selector gets one probe callback and three for the kept choice: read it, store a new
    // one, forget it. Those that record write into this object through `this`, so it must stay
    // where it was built.
    explicit RecordingSelector(std::set<std::string> works, std::optional<std::string> kept = std::nullopt)
        : selector(
              [this, works = std::move(works)](const std::string& name) {
                  // Probes run on several threads at once, so recording the names needs the lock.
                  std::lock_guard lock(mutex);
                  probed.insert(name);
                  return works.contains(name);
              },
              {[kept = std::move(kept)] { return kept; }, [this](const std::string& name) { newly_kept.push_back(name); },
               [this] { ++forgotten; }}) {}

    std::mutex mutex;
    // A multiset, so that a name probed twice shows up as a difference instead of being merged.
    std::multiset<std::string> probed;
    std::vector<std::string> newly_kept;
    int forgotten = 0;
    // Declared last, so it is built after the members its callbacks write to and destroyed before
    // them.
    EncoderSelector selector;
};

TEST(EncoderSelector, FixedOrderFirstSuccessAndTheLine) {
    struct Case {
        std::set<std::string> works;  // the names that probe true
        VideoEncoder kind;
        std::string line;
    };
    // Being first in the order wins, not being the only one that works: with h264_qsv, h264_mf and
    // libx264 all passing, h264_qsv is chosen. The mpeg4 fallback prints no line.
    const Case cases[] = {
        {{"h264_nvenc", "libx264"}, VideoEncoder::Nvenc, "video encoder selected: h264_nvenc (Nvenc)\n"},
        {{"h264_qsv", "h264_mf", "libx264"}, VideoEncoder::Qsv, "video encoder selected: h264_qsv (Qsv)\n"},
        {{"h264_mf"}, VideoEncoder::MediaFoundation, "video encoder selected: h264_mf (MediaFoundation)\n"},
        {{"libx264"}, VideoEncoder::Libx264, "video encoder selected: libx264 (Libx264)\n"},
        {{}, VideoEncoder::Mpeg4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingSelector r(c.works);
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.selector.choose(), c.kind);
        // The second call must return the remembered choice. Another selection would print the
        // line again and double the names in `probed`.
        EXPECT_EQ(r.selector.choose(), c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        // All five are probed even when an early one passes, because the test encodes are started
        // together and not one by one until a success.
        EXPECT_EQ(r.probed, (std::multiset<std::string>{"h264_amf", "h264_mf", "h264_nvenc", "h264_qsv", "libx264"}));
    }
}

// An earlier run's libx264 is taken without a test encode, a hardware encoder after its own one;
// only a choice the test encodes made is kept, and one that no longer holds is replaced or dropped.
TEST(EncoderSelector, KeptChoiceIsTakenOnlyWhileItWorks) {
    // A kept encoder that fails its own test encode is not tested again with the others, so each
    // name appears here once.
    const std::multiset<std::string> all = {"h264_amf", "h264_mf", "h264_nvenc", "h264_qsv", "libx264"};
    const std::string gone = "qrv: warning: the video encoder an earlier run chose, h264_nvenc, no longer works; "
                             "testing the others\n";
    struct Case {
        std::optional<std::string> kept;
        std::set<std::string> works;
        VideoEncoder kind;
        std::multiset<std::string> probed;
        std::vector<std::string> newly_kept;
        bool forgotten;
        std::string line;
    };
    // A kept libx264 wins even where h264_nvenc would pass, as nothing is probed. A new choice
    // replaces the kept one without a forget; forgetting is for when something was kept and no
    // probe passes. The warning appears only for a kept h264_nvenc that failed, not for kept names
    // outside the five.
    const Case cases[] = {
        {"libx264", {"h264_nvenc"}, VideoEncoder::Libx264, {}, {}, false,
         "video encoder selected: libx264 (Libx264)\n"},
        {"h264_qsv", {"h264_qsv"}, VideoEncoder::Qsv, {"h264_qsv"}, {}, false,
         "video encoder selected: h264_qsv (Qsv)\n"},
        // A driver updated, a card unplugged: the kept choice fails its test encode.
        {"h264_nvenc", {"libx264"}, VideoEncoder::Libx264, all, {"libx264"}, false,
         gone + "video encoder selected: libx264 (Libx264)\n"},
        {"h264_nvenc", {}, VideoEncoder::Mpeg4, all, {}, true, gone},
        {std::nullopt, {"h264_amf", "libx264"}, VideoEncoder::Amf, all, {"h264_amf"}, false,
         "video encoder selected: h264_amf (Amf)\n"},
        {"mpeg4", {"libx264"}, VideoEncoder::Libx264, all, {"libx264"}, false,  // never one of the five
         "video encoder selected: libx264 (Libx264)\n"},
        {"h264_videotoolbox", {}, VideoEncoder::Mpeg4, all, {}, true, ""},  // none works: nothing kept
        {std::nullopt, {}, VideoEncoder::Mpeg4, all, {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept.value_or("none kept") + " kept, " + std::to_string(c.works.size()) + " work");
        RecordingSelector r(c.works, c.kept);
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.selector.choose(), c.kind);
        EXPECT_EQ(r.selector.choose(), c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(r.probed, c.probed);
        EXPECT_EQ(r.newly_kept, c.newly_kept);
        // Only whether it was forgotten is checked here, not how many times.
        EXPECT_EQ(r.forgotten > 0, c.forgotten);
    }
}

// An encoder that cannot open in a real encode is dropped for good and the others are tested again.
TEST(EncoderSelector, ChoosesAgainWithoutTheEncoderThatFailed) {
    // One selector goes through all the steps below, so each step starts from the choice and the
    // dropped encoders that the earlier ones left.
    RecordingSelector r({"h264_nvenc", "h264_qsv", "libx264"}, "h264_nvenc");
    struct Step {
        VideoEncoder failed;
        VideoEncoder kind;
        std::multiset<std::string> probed;
        std::vector<std::string> newly_kept;
        int forgotten;
        std::string line;
    };
    // The set of candidates shrinks from step to step. Qsv is dropped first, so when Nvenc fails
    // only h264_amf, h264_mf and libx264 are probed; when libx264 fails too, h264_amf and h264_mf
    // remain, neither passes, and the kept choice is forgotten.
    const Step steps[] = {
        // Not chosen yet (a caller that named its own): the choice is made without it.
        {VideoEncoder::Qsv, VideoEncoder::Nvenc, {"h264_nvenc"}, {}, 0, "video encoder selected: h264_nvenc (Nvenc)\n"},
        {VideoEncoder::Nvenc, VideoEncoder::Libx264, {"h264_amf", "h264_mf", "libx264"}, {"libx264"}, 1,
         "video encoder selected: libx264 (Libx264)\n"},
        // Another caller whose encode failed the same way finds the new choice made.
        {VideoEncoder::Nvenc, VideoEncoder::Libx264, {}, {}, 0, ""},
        {VideoEncoder::Libx264, VideoEncoder::Mpeg4, {"h264_amf", "h264_mf"}, {}, 1, ""},
        // Nothing is left after mpeg4.
        {VideoEncoder::Mpeg4, VideoEncoder::Mpeg4, {}, {}, 0, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(video_encoder_name(step.failed)) + " failed");
        // The records are cleared so that each step is compared with its own probes and calls
        // only.
        r.probed.clear();
        r.newly_kept.clear();
        r.forgotten = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.selector.choose_again(step.failed), step.kind);
        // A plain choose() afterwards must agree with the new choice and add neither probes nor
        // output.
        EXPECT_EQ(r.selector.choose(), step.kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.line);
        EXPECT_EQ(r.probed, step.probed);
        EXPECT_EQ(r.newly_kept, step.newly_kept);
        EXPECT_EQ(r.forgotten, step.forgotten);
    }
}

TEST(EncoderSelector, CallersWhoseEncodesFailedTogetherChooseOnce) {
    std::atomic<int> probes{0};
    EncoderSelector selector([&](const std::string& name) {
        ++probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // keep the others waiting
        return name == "h264_nvenc" || name == "libx264";
    });
    ASSERT_EQ(selector.choose(), VideoEncoder::Nvenc);
    // The first selection's five probes are not part of the count below.
    probes = 0;
    std::vector<VideoEncoder> results(8);
    {
        // The jthreads join at the end of this block, so the results and the counter are complete
        // when they are read.
        std::vector<std::jthread> callers;
        // Each caller names the encoder that failed. Whoever comes after the first finds that
        // Nvenc is no longer the choice and takes the new one instead of dropping another encoder.
        for (auto& r : results) callers.emplace_back([&] { r = selector.choose_again(VideoEncoder::Nvenc); });
    }
    // Five candidates less the dropped h264_nvenc leave four probes, for all eight callers
    // together.
    EXPECT_EQ(probes.load(), 4);
    for (auto r : results) EXPECT_EQ(r, VideoEncoder::Libx264);
}

TEST(VideoEncoderFailedToOpen, TheVideoStreamsEncoderOnly) {
    struct Case {
        const char* errors;
        bool failed;
    };
    // Both message styles are recognised, the one naming output stream #0:0 and the one starting
    // with vost#0:0. Stream 0:1, a decoder that fails to open, and a message whose parts are split
    // over two lines do not count.
    const Case cases[] = {
        {"[h264_nvenc @ 0x562cfe098640] Cannot load libcuda.so.1\nError initializing output stream 0:0 -- Error "
         "while opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width "
         "or height",
         true},
        {"[vost#0:0/h264_qsv @ 0x55d1] Error while opening encoder - maybe incorrect parameters such as bit_rate, "
         "rate, width or height.",
         true},
        {"Error initializing output stream 0:1 -- Error while opening encoder for output stream #0:1", false},
        {"Error while opening decoder for input stream #0:0 : Invalid data", false},
        {"Error while opening encoder\nfor output stream #0:0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        EXPECT_EQ(video_encoder_failed_to_open(c.errors), c.failed);
    }
}

TEST(EncoderSelector, TestEncodesRunAtTheSameTime) {
    // Each probe waits until all five are under way: probes run one after another never get there.
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`. `started` never goes down, so a probe that wakes late still finds the
    // condition true.
    int started = 0, most_at_once = 0, running = 0;
    EncoderSelector selector([&](const std::string& name) {
        std::unique_lock lock(mutex);
        ++started;
        most_at_once = std::max(most_at_once, ++running);
        changed.notify_all();
        // Waiting releases the mutex, which lets the other probes in. The time limit turns probes
        // that run one after another into a failed check instead of a test that hangs.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return started == 5; });
        --running;
        return name == "h264_amf";
    });
    EXPECT_EQ(selector.choose(), VideoEncoder::Amf);
    // No probe lowers `running` before all five have started, so the peak is exactly 5 when they
    // overlap.
    EXPECT_EQ(most_at_once, 5);
}

TEST(EncoderSelector, ConcurrentCallersShareOneSelection) {
    std::atomic<int> probes{0};
    EncoderSelector selector([&](const std::string& name) {
        ++probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // keep the others waiting
        return name == "libx264";
    });
    std::vector<VideoEncoder> results(8);
    std::vector<std::thread> callers;
    for (auto& r : results) callers.emplace_back([&] { r = selector.choose(); });
    for (auto& t : callers) t.join();
    // Five probes for eight callers means one selection; a selection per caller would make 40.
    EXPECT_EQ(probes.load(), 5);
    for (auto r : results) EXPECT_EQ(r, VideoEncoder::Libx264);
}

TEST(ProbeEncoder, RunsTheOneFrameTestLineWithoutTerminal) {
    test::FakeTools tools;
    tools.write("ffmpeg", "readlink /proc/$$/fd/0 > \"$(dirname \"$0\")/stdin\"\n"
                          "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                          "echo noise; echo noise >&2\n"
                          "[ \"${12}\" = libx264 ]");
    // The fake tool saves its stdin target and its arguments, then succeeds only if argument 12 is
    // libx264. Counting from -v, that is the value after -c:v, so the exit code alone decides the
    // answer and the noise on both streams is ignored.
    EXPECT_TRUE(probe_encoder("libx264", tools.dir()));
    EXPECT_EQ(test::read_text(tools / "args"),
              "-v\nerror\n-f\nlavfi\n-i\ncolor=c=black:s=128x128:r=30:d=0.04\n-frames:v\n1\n-pix_fmt\nyuv420p\n"
              "-c:v\nlibx264\n-f\nnull\n-\n");
    // With stdin on /dev/null, ffmpeg cannot wait for keys or take them from the terminal.
    EXPECT_EQ(test::read_text(tools / "stdin"), "/dev/null\n");
    EXPECT_FALSE(probe_encoder("h264_nvenc", tools.dir()));

    test::TempDir empty;
    // A missing ffmpeg counts as an encoder that does not work, not as an error of its own.
    EXPECT_FALSE(probe_encoder("libx264", empty.path()));
}

TEST(ProbeEncoder, RealFfmpeg) {
    EXPECT_TRUE(probe_encoder("libx264"));
    EXPECT_TRUE(probe_encoder("mpeg4"));
    EXPECT_FALSE(probe_encoder("no_such_encoder"));
}

TEST(ChooseVideoEncoder, SameKindEveryCallNeverVideoToolbox) {
    std::vector<VideoEncoder> results(4);
    std::vector<std::thread> callers;
    for (auto& r : results) callers.emplace_back([&] { r = choose_video_encoder(); });
    for (auto& t : callers) t.join();
    for (auto r : results) EXPECT_EQ(r, results[0]);
    EXPECT_NE(results[0], VideoEncoder::VideoToolbox);
    // The choice is already made at this point, so this capture must stay empty.
    testing::internal::CaptureStderr();
    EXPECT_EQ(choose_video_encoder(), results[0]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no second selection
}

// The selection line has to fall inside this capture, so the test needs a process in which no
// choice has been made yet.
TEST(ChooseVideoEncoder, StartedAheadSelectsOnceForEveryCaller) {
    testing::internal::CaptureStderr();
    start_video_encoder_choice();
    start_video_encoder_choice();
    const VideoEncoder kind = choose_video_encoder();
    start_video_encoder_choice();
    EXPECT_EQ(choose_video_encoder(), kind);
    // The mpeg4 fallback is silent, so then no prefix is required.
    const std::string line = kind == VideoEncoder::Mpeg4 ? "" : "video encoder selected: ";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, line.size()), line);
    // The search starts at index 1 to skip the expected line at index 0, so a hit would be a
    // second selection.
    EXPECT_EQ(err.find("video encoder selected", 1), std::string::npos);  // one selection only
}

}  // namespace
}  // namespace qrv::media

/*
 * Runs complete exports through run_upscale_job with the ffmpeg tools and small test models, then
 * judges them by what they leave behind. A fixture test takes a job from make_job, changes the
 * fields it is about, runs it, and reads back the returned result, the files on disk and the
 * events that the shared RecordingHost collected. Tests that need something to happen in the
 * middle of an export hang it on host.on_event, which gives them a known stage and frame to act
 * at. Failure tests also look for a leftover output or ".part" file beside it. The last test needs
 * no export: it checks how effect settings become decoder filters.
 */
#include "jobs/upscale_job.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "catalog/catalog_records.h"
#include "catalog/catalog_fetch.h"
#include "hostile_paths.h"
#include "job_test_support.h"
#include "storage_host.h"
#include "small_disk.h"
#include "media/ffmpeg_args.h"
#include "media/video_probe.h"
#include "picture_checks.h"
#include "platform/process.h"

namespace qrv::jobs {
namespace {
namespace fs = std::filesystem;
using test_support::RecordingHost;

// GoogleTest builds a new fixture for each test, so the folder, host and clip are not shared
// between tests. Within one test they are: jobs from make_job point at the same host, and its
// events pile up over the cases of a table. That is why the table tests look at the last event and
// not at the whole list.
class UpscaleJobTest : public ::testing::Test {
protected:
    // Installs into the same folder that make_job gives the job as its app data folder. A test
    // that sets model_name to something else must install or publish that model itself, or expect
    // an error.
    void SetUp() override {
        test_support::install_models(dir.path(), {{"tiny", "esrgan", "upscale_nearest_x2"},
                                                  {"tiny-rec", "fgnet", "recurrent_current_x2"}});
    }
    // The 128 by 96 output is twice the 64 by 48 fixture clip, matching scale 2. A test with a
    // source of another size has to set out_w and out_h again. The job holds a plain pointer to
    // the fixture's host, so it must not outlive the fixture.
    UpscaleJob make_job(const fs::path& input, const std::string& output_name) {
        UpscaleJob job;
        job.input = input.string();
        job.output = (dir / output_name).string();
        job.job_id = "job-1";
        job.model_name = "tiny";
        job.scale = 2;
        job.out_w = 128;
        job.out_h = 96;
        job.fx = FxSettings{};
        job.execution_provider = "cpu";
        job.app_data_folder = dir.path();
        job.models_folder = dir / "models";
        job.telemetry = std::make_shared<telemetry::JobTelemetry>();
        job.host = &host;
        return job;
    }
    // Cuts the recorded events down to frame and stage, in order of arrival. The event name is
    // checked inside the loop, so this suits only tests in which the host receives nothing but
    // progress events.
    std::vector<std::pair<std::uint64_t, std::string>> progress() const {
        std::vector<std::pair<std::uint64_t, std::string>> out;
        for (const auto& [event, payload] : host.events()) {
            EXPECT_EQ(event, "upscale-progress");
            out.emplace_back(payload["frame"].get<std::uint64_t>(), payload["stage"].get<std::string>());
        }
        return out;
    }
    test::TempDir dir{"qrv-job"};
    RecordingHost host;
    fs::path clip = test::make_clip({.width = 64, .height = 48, .frames = 10, .audio = true});
};

TEST_F(UpscaleJobTest, ExportEndToEnd) {
    UpscaleJob job = make_job(clip, "out.mp4");
    auto result = run_upscale_job(job);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, job.output);
    using P = std::vector<std::pair<std::uint64_t, std::string>>;
    // Not all ten frames are reported: the first, the fifth and the tenth are. Frame 10 shows up
    // twice, first as processed and then with the closing "done", which must come last.
    EXPECT_EQ(progress(), (P{{0, "loading_model"}, {1, "processing"}, {5, "processing"}, {10, "processing"}, {10, "done"}}));
    const auto last = host.events().back().second;
    // Comparing the serialized text pins the order of the keys and the 0.0 form of the numbers as
    // well as the values. The closing event carries no leftover speed or remaining time.
    EXPECT_EQ(to_compact_json(last), R"({"job_id":"job-1","frame":10,"total":10,"fps":0.0,"eta_secs":0.0,"stage":"done"})");
    // The whole list is compared, so the host must be given the finished output once and no other
    // path, such as the ".part" file.
    EXPECT_EQ(host.allowed(), std::vector<fs::path>{job.output});
    auto probe = media::run_ffprobe(job.output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 128u);
    EXPECT_EQ(probe->height, 96u);
    EXPECT_EQ(probe->frames, 10u);
    // The export is written under the output's name plus ".part" and gets its real name at the
    // end, so a success must leave no such file.
    EXPECT_FALSE(fs::exists(job.output + ".part"));
    // Telemetry is shared through a shared_ptr and has its own mutex, so its fields are read with
    // the lock held.
    std::lock_guard lock(job.telemetry->mutex);
    EXPECT_EQ(job.telemetry->frames_done, 10u);
    EXPECT_EQ(job.telemetry->frames_total, 10u);
    EXPECT_EQ(job.telemetry->props["in_class"], 48);
}

TEST_F(UpscaleJobTest, RealWorldSourcesComeOutUprightInTheirColour) {
    for (const auto& c : test::picture_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path source = test::make_clip(c.clip);
        UpscaleJob job = make_job(source, "picture.mp4");
        // The output size follows the case's own width and height, because these sources are not
        // all bound to the fixture's 64 by 48. The factor 2 has to agree with the one passed to
        // expect_upscaled_picture below.
        job.out_w = 2 * c.width;
        job.out_h = 2 * c.height;
        auto result = run_upscale_job(job);
        ASSERT_TRUE(result) << result.error().message;
        test::expect_upscaled_picture(c, source, job.output, 2);
        // Each case writes the same name, so a file left from this round could pass for the result
        // of the next.
        fs::remove(job.output);
    }
}

TEST_F(UpscaleJobTest, SizesTrimAndRecurrentModel) {
    struct Case {
        const char* name;
        std::string model;
        bool enhancement;
        std::uint64_t out_w, out_h;
        std::optional<double> trim_start, trim_end;
        std::uint64_t frames;
    };
    // The source is 64 by 48 with 10 frames at 10 fps. The model doubles it to 128 by 96, so a 96
    // by 72 output needs a further reduction after the model. With enhancement off no model is
    // named and the size stays as it was. The trim from 0.2 to 0.6 s holds frames 2, 3, 4 and 5,
    // which makes 4.
    const Case cases[] = {
        {"encoder scales down", "tiny", true, 96, 72, std::nullopt, std::nullopt, 10},
        {"enhancement off", "", false, 64, 48, std::nullopt, std::nullopt, 10},
        {"trimmed", "tiny", true, 128, 96, 0.2, 0.6, 4},
        {"recurrent", "tiny-rec", true, 128, 96, std::nullopt, std::nullopt, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, which keeps the outputs apart and also sends names
        // with spaces and a comma-free plain path through the tools.
        UpscaleJob job = make_job(clip, std::string(c.name) + ".mp4");
        job.model_name = c.model;
        job.fx.enhancement_on = c.enhancement;
        job.out_w = c.out_w;
        job.out_h = c.out_h;
        job.trim_start = c.trim_start;
        job.trim_end = c.trim_end;
        auto result = run_upscale_job(job);
        ASSERT_TRUE(result) << result.error().message;
        auto probe = media::run_ffprobe(job.output);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->width, c.out_w);
        EXPECT_EQ(probe->height, c.out_h);
        EXPECT_EQ(probe->frames, c.frames);
    }
}

// A clip whose frames show their number (numbered_source), with sound; `more` ffmpeg options.
fs::path numbered_clip(const std::string& name, const std::string& rate, int frames,
                       const std::vector<std::string>& more = {}) {
    const auto slash = rate.find('/');
    // A rate is either a fraction or a whole number: "30000/1001" gives about 29.97, and "25" has
    // no slash and is divided by 1.
    const double per_second = std::stod(rate.substr(0, slash)) / (slash == std::string::npos ? 1.0 : std::stod(rate.substr(slash + 1)));
    // Sound as long as the picture: both end a microsecond before frame `frames` would start ("-frames:v"
    // would end the sound early).
    char length[32];
    // For 200 frames at 30000/1001, frame 200 would start at 6.673333 s, so the length becomes
    // 6.673332. Taking one microsecond off matters where the time comes out whole: 1440 frames at
    // 24000/1001 last exactly 60.06 s, and a frame starting on that instant must stay out.
    std::snprintf(length, sizeof length, "%.6f", (std::floor(frames / per_second * 1e6) - 1) / 1e6);
    std::vector<std::string> args = {"-f", "lavfi", "-i", test::numbered_source(rate), "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", length, "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac"};
    args.insert(args.end(), more.begin(), more.end());
    return test::make_media(name, args);
}

// Seconds of each stream of `file` ("video,2.966667"), as ffprobe reads them from the packets.
std::map<std::string, double> stream_seconds(const fs::path& file) {
    // If ffprobe fails the map comes back empty, so callers must check that a stream is present
    // before they call at(). Streams of one type share a key, and the last one listed wins.
    auto out = platform::run_and_capture({(test::bin_dir() / "ffprobe").string(), "-v", "error", "-show_entries",
                                          "stream=codec_type,duration", "-of", "csv=p=0", file.string()});
    std::map<std::string, double> seconds;
    if (!out) return seconds;
    std::istringstream lines(out->out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        // A line such as "audio,1.368" is split at its first comma. atof yields 0 for text that is
        // not a number, so a stream of unknown length reads as 0 seconds and does not throw.
        if (comma != std::string::npos) seconds[line.substr(0, comma)] = std::atof(line.c_str() + comma + 1);
    }
    return seconds;
}

// The range [In, Out) of the marks holds exactly those source frames, each once, in order, with
// its sound, whatever side of a frame's start the marks' millisecond-rounded times fall on.
TEST_F(UpscaleJobTest, RangesHoldExactlyTheirFramesAtEveryRate) {
    // The clips must be longer than the ranges cut from them below: the highest end marks are 157
    // of 200 frames here, 1439 of 1440 for the film rate and 727 of 800 for the high rate.
    const fs::path ntsc = numbered_clip("n2997.mp4", "30000/1001", 200);
    const fs::path film = numbered_clip("n23976.mp4", "24000/1001", 1440);
    const fs::path high = numbered_clip("n5994.mp4", "60000/1001", 800);
    // Matroska as ffmpeg writes it, with AAC and AC-3: the picture starts 23 ms after the sound.
    const fs::path late = test::make_media(
        "late.mkv", {"-f", "lavfi", "-i", test::numbered_source("25"), "-f", "lavfi", "-i", "sine", "-f", "lavfi",
                     "-i", "sine=f=660", "-t", "3", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", "-c:a:0", "aac", "-c:a:1", "ac3"});
    // MPEG-TS starts at 1.4 s and has no index to seek by; one keyframe only.
    const fs::path transport = test::make_media("n2997.ts", {"-i", ntsc.string(), "-c", "copy"});
    struct Case {
        const char* name;
        fs::path clip;
        double rate;
        int in, out;
    };
    // The last two numbers are the first frame kept and the first frame left out, so 45 and 86
    // stand for 41 frames, 45 to 85.
    const Case cases[] = {
        {"29.97", ntsc, 30000 / 1001.0, 45, 86},
        {"29.97, marks in the middle of a frame", ntsc, 30000 / 1001.0, 144, 157},
        {"59.94", high, 60000 / 1001.0, 601, 690},
        {"59.94 late", high, 60000 / 1001.0, 717, 727},
        {"23.976", film, 24000 / 1001.0, 1410, 1439},
        {"a picture that starts after its sound", late, 25, 10, 20},
        {"no index to seek by", transport, 30000 / 1001.0, 45, 86},
    };
    for (const auto& c : cases) {
        // A time rounded down and one rounded up to the millisecond: both name the same frame.
        for (const double round_by : {-0.5, 0.5}) {
            SCOPED_TRACE(std::string(c.name) + (round_by < 0 ? ", rounded down" : ", rounded up"));
            UpscaleJob job = make_job(c.clip, "range.mp4");
            job.fx.enhancement_on = false;
            // The frame number is read back out of the picture itself, so the output width follows
            // from the number of bits drawn and replaces the fixture's 128 by 96.
            job.out_w = 8 * test::kNumberBits;
            job.out_h = 16;
            // Frame 45 at 29.97 fps starts at 1501.5 ms. With -0.5 the mark becomes 1.501 s, just
            // before that start, and with +0.5 it becomes 1.502 s, just after it. Both have to
            // select frame 45, so the job cannot simply compare the mark with the frame times.
            const auto millis = [&](int frame) { return std::round(frame / c.rate * 1000 + round_by) / 1000; };
            job.trim_start = millis(c.in);
            job.trim_end = millis(c.out);
            auto result = run_upscale_job(job);
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(test::frame_numbers(job.output), test::numbers(c.in, c.out));
            const Json last = host.events().back().second;
            EXPECT_EQ(last["stage"], "done");
            // Progress counts against the range and not the clip: 41 for frames 45 to 85, although
            // the file has 200.
            EXPECT_EQ(last["total"], c.out - c.in);
            EXPECT_EQ(last["frame"], c.out - c.in);
            // The sound is cut with the picture: never a frame's length apart (AAC is copied whole).
            const auto seconds = stream_seconds(job.output);
            ASSERT_EQ(seconds.count("audio"), 1u);
            // The tolerance is half a frame for the picture plus 22 ms for the sound, as an AAC
            // packet of 1024 samples lasts 21.3 ms at 48 kHz. For 41 frames at 29.97 fps the sound
            // must last 1.368 s, give or take 0.039 s.
            EXPECT_NEAR(seconds.at("audio"), (c.out - c.in) / c.rate, 0.5 / c.rate + 0.022) << "sound";
            fs::remove(job.output);
        }
    }
}

// No frame is invented or dropped because of where the first one stands; a variable-rate stream
// keeps its timing on the grid of its rate.
TEST_F(UpscaleJobTest, WholeClipsHoldEveryFrameOnce) {
    const fs::path late = test::make_media(
        "late.mkv", {"-f", "lavfi", "-i", test::numbered_source("25"), "-f", "lavfi", "-i", "sine", "-f", "lavfi",
                     "-i", "sine=f=660", "-t", "3", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", "-c:a:0", "aac", "-c:a:1", "ac3"});
    // Frame k shown from slot floor(1.5 k) of a 30 fps grid: 60 frames over 89 slots.
    const fs::path variable = test::make_media(
        "vfr.mp4", {"-f", "lavfi", "-i", test::numbered_source("30") + ",setpts='floor(N*1.5)/(30*TB)'",
                    "-frames:v", "60", "-fps_mode", "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    struct Case {
        const char* name;
        fs::path clip;
        std::optional<double> trim_start, trim_end;
        std::vector<int> frames;
    };
    std::vector<int> shown;  // the frame each slot of the grid shows: the last one started by then
    // Source frames start at slots 0, 1, 3, 4, 6 and so on, so the slots show 0, 1, 1, 2, 3, 3, 4.
    // Frame 59, the last, starts at slot 88, which is why the grid has 89 slots.
    for (int n = 0, k = 0; n < 89; ++n) {
        while (static_cast<int>(std::floor((k + 1) * 1.5)) <= n) ++k;
        shown.push_back(k);
    }
    // Three seconds at 25 fps make the 75 frames of the first case. The range from 10/30 to 20/30
    // s covers slots 10 to 19, which show frames 7, 7, 8, 9, 9, 10, 11, 11, 12 and 13: repeats
    // inside a range are kept as they are in the whole clip.
    const Case cases[] = {
        {"a picture that starts after its sound", late, std::nullopt, std::nullopt, test::numbers(0, 75)},
        {"variable rate", variable, std::nullopt, std::nullopt, shown},
        {"variable rate, a range", variable, 10 / 30.0, 20 / 30.0,
         std::vector<int>(shown.begin() + 10, shown.begin() + 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpscaleJob job = make_job(c.clip, "whole.mp4");
        job.fx.enhancement_on = false;
        job.out_w = 8 * test::kNumberBits;
        job.out_h = 16;
        // The variable-rate clip is made without any sound, so this also covers a request to copy
        // audio from a source that has none.
        job.audio = "copy";
        job.trim_start = c.trim_start;
        job.trim_end = c.trim_end;
        auto result = run_upscale_job(job);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(test::frame_numbers(job.output), c.frames);
        EXPECT_EQ(host.events().back().second["total"], c.frames.size());
        fs::remove(job.output);
    }
}

TEST_F(UpscaleJobTest, RefusedRequests) {
    struct Case {
        const char* name;
        std::function<void(UpscaleJob&)> change;
        std::string error;
    };
    // Each entry spoils a job that would otherwise be accepted. The size limit is tried one pixel
    // over in one direction at a time, 7681 by 4320 and 7680 by 4321, so a check of only one side
    // would be caught. Messages are compared whole, as the user would read them.
    const Case cases[] = {
        {"over 8K wide", [](UpscaleJob& j) { j.out_w = 7681; j.out_h = 4320; }, "Output larger than 8K is not supported"},
        {"over 8K tall", [](UpscaleJob& j) { j.out_w = 7680; j.out_h = 4321; }, "Output larger than 8K is not supported"},
        {"output is input", [&](UpscaleJob& j) { j.output = j.input; }, "Choose a different file name"},
        {"empty trim", [](UpscaleJob& j) { j.trim_start = 0.5; j.trim_end = 0.5; }, "Trim range is empty"},
        {"unknown model", [](UpscaleJob& j) { j.model_name = "nope"; }, "unknown model 'nope'"},
        {"missing input", [&](UpscaleJob& j) { j.input = (dir / "absent.mp4").string(); },
         (dir / "absent.mp4").string() + " was not found"},
        {"a container that cannot hold the codec", [&](UpscaleJob& j) { j.output = (dir / "refused.webm").string(); },
         (dir / "refused.webm").string() + ": a WebM file cannot hold H.264 video; choose an MP4, MOV or MKV file"},
        {"ProRes in MP4", [](UpscaleJob& j) { j.codec = "prores"; },
         (dir / "refused.mp4").string() + ": an MP4 file cannot hold ProRes video; choose a MOV or MKV file"},
        // A file that claims one frame per 1000 s would plan 240000 in-between frames for each.
        {"interpolation beyond the bound",
         [&](UpscaleJob& j) {
             // One frame per 1000 s is 0.001 fps, and 240 / 0.001 gives the 240000 named in the
             // message, far over the bound of 1024. The clip has to exist and be readable, or the
             // job would stop at a different error.
             j.input = test::make_clip({.width = 64, .height = 48, .frames = 2, .rate = "1/1000"}).string();
             j.fx.interpolation = engine::InterpolationOptions{240.0, 1};
         },
         "The output frame rate (240 fps) is 240000 times the source's (0.001 fps): at most 1024 output frames per "
         "source frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path input = dir / "input.mp4";
        // Each case works on a new copy because one of them names the input as its output. Should
        // the job write to it, the shared clip stays whole and the comparison at the end of the
        // loop shows the damage.
        fs::copy_file(clip, input, fs::copy_options::overwrite_existing);
        UpscaleJob job = make_job(input, "refused.mp4");
        c.change(job);
        auto result = run_upscale_job(job);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        // Where output and input are the same path the file exists by design, and the content
        // comparison below covers it.
        if (job.output != job.input) {
            EXPECT_FALSE(fs::exists(job.output));
        }
        EXPECT_FALSE(fs::exists(job.output + ".part"));
        EXPECT_EQ(test::read_text(input), test::read_text(clip));
    }
}

TEST_F(UpscaleJobTest, CancelBeforeTheSecondFrameEncodesNothing) {
    UpscaleJob job = make_job(clip, "cancelled.mp4");
    // The "loading_model" event comes before any "processing" event, so the cancel request is
    // already set when the first frame would be handled. frames_done must then still be 0.
    host.on_event = [&](const std::string&, const Json& payload) {
        if (payload["stage"] == "loading_model") job.cancel.cancel();
    };
    auto result = run_upscale_job(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cancelled");
    EXPECT_EQ(job.telemetry->frames_done, 0u);
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_FALSE(fs::exists(job.output + ".part"));
}

// ffmpeg children of this process whose command line names `needle` and not `unless`.
std::vector<pid_t> ffmpeg_children(const std::string& needle, const std::string& unless) {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    // If /proc cannot be opened the condition is null at once and the list comes back empty.
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        // atoi gives 0 for names that do not start with a number, such as "self" or "meminfo", so
        // only process folders go on.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string comm_and_rest((std::istreambuf_iterator<char>(stat)), {});
        // The stat line reads "pid (name) state ppid ...", and the name may itself hold spaces or
        // brackets, so the fields are counted from the last closing bracket. Two characters
        // further on, past the bracket and a space, stands the state. A process that ended since
        // the folder was listed gives empty text and is passed over.
        const auto close = comm_and_rest.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(comm_and_rest.substr(close + 2));
        char state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        // Matching on this process as the parent keeps out ffmpeg processes that belong to other
        // test runs on the same machine.
        if (ppid != ::getpid()) continue;
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        // Arguments in cmdline are separated by zero bytes. Reading into a std::string keeps them
        // all, where a C string would end after the program name. A needle can match within one
        // argument but not across two.
        std::string cmdline((std::istreambuf_iterator<char>(cmd)), {});
        if (cmdline.find("ffmpeg") != std::string::npos && cmdline.find(needle) != std::string::npos &&
            cmdline.find(unless) == std::string::npos) {
            pids.push_back(pid);
        }
    }
    if (proc) ::closedir(proc);
    return pids;
}

TEST_F(UpscaleJobTest, DecoderKilledMidStreamIsAnError) {
    // With 200 frames in place of 10, the decoder should still have work left when frame 1 is
    // reported.
    const fs::path long_clip = test::make_clip({.width = 64, .height = 48, .frames = 200});
    UpscaleJob job = make_job(long_clip, "killed.mp4");
    int killed = 0;
    host.on_event = [&](const std::string&, const Json& payload) {
        if (payload["stage"] == "processing" && payload["frame"] == 1) {
            // The decoder reads the source as its one passed file; the encoder has two (the part file,
            // then the source for its audio).
            for (pid_t pid : ffmpeg_children("/proc/self/fd/3", "/proc/self/fd/4")) killed += ::kill(pid, SIGKILL) == 0;
        }
    };
    auto result = run_upscale_job(job);
    // Zero would mean that the decoder had already gone and the test proved nothing; two would
    // mean that the encoder was hit as well.
    EXPECT_EQ(killed, 1);
    ASSERT_FALSE(result);
    // The death of a tool must not be taken for a cancel by the user: the message has to carry the
    // signal that ended it, 9 for SIGKILL.
    EXPECT_NE(result.error().message, "Cancelled");
    EXPECT_NE(result.error().message.find("signal: 9"), std::string::npos) << result.error().message;
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_FALSE(fs::exists(job.output + ".part"));
    // The second argument excludes processes, so it must be text that no command line holds. An
    // empty string would be found in every command line and hide all children.
    EXPECT_TRUE(ffmpeg_children("ffmpeg", "\x01").empty());  // nothing left running
}

TEST_F(UpscaleJobTest, InterpolationAndFaceRecoveryEndToEnd) {
    // make_job still selects "tiny", so it is listed again next to the models for interpolation
    // and faces.
    test_support::install_models(dir.path(), {{"tiny", "esrgan", "upscale_nearest_x2"},
                                              {"flow", "rife", "interp_linear", "1"},
                                              {"face-detector", "face-detector", "face_detector_blue", "1"},
                                              {"face", "gfpgan", "face_restorer_const", "1"}});
    // FFV1 is lossless, so the blue box comes out of the decoder without compression noise around
    // it.
    const fs::path blue = test::make_clip({.width = 64, .height = 48, .frames = 10, .container = "mkv", .codec = "ffv1",
                                           .source = "color",
                                           .filter = "drawbox=x=8:y=8:w=16:h=16:color=blue:t=fill"});
    struct Case {
        const char* name;
        const char* fx;
        std::uint64_t frames;
        const char* rate;
    };
    // The source has 10 frames at 10 fps. Asking for 20 fps doubles the frames within the same
    // second; slow motion by 2 also gives 20 frames but keeps 10 fps, so the clip lasts twice as
    // long. Face recovery adds no frames and leaves the rate alone.
    const Case cases[] = {
        {"double rate", R"({"interpolation":{"on":true,"frameRate":"20"}})", 20, "20/1"},
        {"slow motion", R"({"interpolation":{"on":true,"slowMotion":"2"}})", 20, "10/1"},
        {"faces", R"({"enhancement":{"faceRecovery":{"on":true,"strength":100}}})", 10, "10/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpscaleJob job = make_job(blue, std::string(c.name) + ".mp4");
        const Json fx = Json::parse(c.fx);
        job.fx = read_fx(fx);
        // Face recovery is set by hand after read_fx, on for the one case whose settings mention
        // enhancement, so this test does not depend on how those keys are parsed.
        job.fx.face_recovery = fx.contains("enhancement");
        job.fx.face_strength = 1.0f;
        auto result = run_upscale_job(job);
        ASSERT_TRUE(result) << result.error().message;
        auto probe = media::run_ffprobe(job.output);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->frames, c.frames);
        EXPECT_EQ(probe->r_frame_rate, c.rate);
        EXPECT_EQ(probe->width, 128u);
    }
}

// A model missing at the start is downloaded; the download's stages reach the interface as the job's
// own progress, with no frames counted yet, before the frames' progress.
TEST_F(UpscaleJobTest, AModelDownloadShowsAsTheJobsProgress) {
    catalog::test::StorageHost storage;
    catalog::CatalogModel m =
        storage.model("fresh", "Fresh", {{"2", test::read_text(test::make_test_model("upscale_nearest_x2"))}});
    m.arch = "esrgan";
    m.tile = {32, 32};
    // The manifest names the model, but SetUp installed no file for it, so the job knows what it
    // is and still has to fetch it before it can start.
    test::write_text(catalog::models_json_path(dir.path()),
                     catalog::serialize_manifest_pretty(catalog::Manifest{1, {m}}));
    UpscaleJob job = make_job(clip, "fresh.mp4");
    job.model_name = "fresh";
    auto done = run_upscale_job(job);
    ASSERT_TRUE(done) << done.error().message;

    std::vector<std::string> stages;
    for (const auto& [event, payload] : host.events()) {
        // Events with other names are passed over here, whereas progress() would fail on them; it
        // also drops the total, speed and remaining time that are checked below.
        if (event != "upscale-progress") continue;
        const std::string stage = payload["stage"].get<std::string>();
        // rfind with position 0 can match only at the start, so this keeps the stages that begin
        // with "download:".
        if (stage.rfind("download:", 0) != 0) continue;
        stages.push_back(stage);
        EXPECT_EQ(payload["frame"], 0);
        EXPECT_EQ(payload["total"], 0);
        EXPECT_EQ(payload["fps"], 0.0);
        EXPECT_EQ(payload["eta_secs"], 0.0);
    }
    ASSERT_FALSE(stages.empty());
    // The field between the colons is empty in the first report and 100 in the last; the model's
    // display name follows it, not its id.
    EXPECT_EQ(stages.front(), "download::Fresh");
    EXPECT_EQ(stages.back(), "download:100:Fresh");
    std::vector<std::string> order;
    for (const auto& [event, payload] : host.events()) {
        if (event == "upscale-progress") order.push_back(payload["stage"].get<std::string>());
    }
    const auto first_download = std::find(order.begin(), order.end(), "download::Fresh");
    const auto first_frame = std::find(order.begin(), order.end(), "processing");
    // Both iterators point into the same vector, so comparing them compares the order in which the
    // stages arrived.
    EXPECT_LT(first_download, first_frame);
}

TEST_F(UpscaleJobTest, FullDiskIsAnErrorAndLeavesNothing) {
    // The disk holds 96 KiB. Where such a disk cannot be set up the test is skipped with the
    // reason, and does not count as a failure.
    test::SmallDisk disk(96 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.reason();
    // Noise does not compress: the output cannot fit.
    const fs::path noisy = test::make_clip({.width = 160, .height = 120, .frames = 30, .audio = true,
                                            .filter = "noise=alls=100:allf=t"});
    UpscaleJob job = make_job(noisy, "unused.mp4");
    // Only the output goes to the small disk. The input, the models and the app data stay in the
    // ordinary folder, so it is the write of the export that runs out of room.
    job.output = (disk.path() / "full.mp4").string();
    job.out_w = 320;
    job.out_h = 240;
    auto result = run_upscale_job(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No space left on device");
    // The code is checked as well as the text, so callers can tell a full disk from other failures
    // without reading the message.
    EXPECT_EQ(result.error().code, ErrorCode::DiskFull);
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_FALSE(fs::exists(job.output + ".part"));
    // A "done" event would tell the interface that the export had succeeded, so none may have been
    // sent.
    for (const auto& [event, payload] : host.events()) EXPECT_NE(payload["stage"], "done");
}

TEST_F(UpscaleJobTest, TruncatedInputIsAnError) {
    // Index at the front, then cut in half: the decoder ends cleanly after about half the frames.
    const fs::path whole = test::make_clip({.width = 64, .height = 48, .frames = 200, .faststart = true});
    const std::string bytes = test::read_text(whole);
    const fs::path cut = dir / "cut.mp4";
    // With the index at the front, the cut file still opens and still promises 200 frames. With
    // the index at the end, the cut would remove it and the file could not be read at all, which
    // is a different failure.
    test::write_text(cut, std::string_view(bytes).substr(0, bytes.size() / 2));
    UpscaleJob job = make_job(cut, "from-cut.mp4");
    auto result = run_upscale_job(job);
    ASSERT_FALSE(result);
    // How many frames survive depends on where the cut falls in the data, so the message is
    // matched around that number. The decoder reports no failure of its own, so the shortfall has
    // to be found by counting frames against the 200 expected.
    EXPECT_NE(result.error().message.find("The input video ended early: only "), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find(" of 200 expected frames could be read"), std::string::npos)
        << result.error().message;
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_FALSE(fs::exists(job.output + ".part"));
}

// Paths someone else put in the way: refused before any work, each as it was, nothing written.
TEST_F(UpscaleJobTest, HostilePathsAreRefusedBeforeAnyWork) {
    for (const auto& c : test::plant_hostile_paths(dir.path())) {
        SCOPED_TRACE(c.output);
        const fs::path input = c.input.empty() ? clip : dir / c.input;
        // symlink_status looks at the link itself and not at its target. The type is taken before
        // the run so that a planted link or folder replaced by a regular file would show.
        const auto type = fs::symlink_status(dir / c.output).type();
        UpscaleJob job = make_job(input, c.output);
        auto result = run_upscale_job(job);
        ASSERT_FALSE(result);
        // The reason starts with a file name relative to the test folder, so joining the two gives
        // the full message with its absolute path.
        EXPECT_EQ(result.error().message, (dir / c.reason).string());
        EXPECT_EQ(fs::symlink_status(dir / c.output).type(), type);
        // For planted.mp4 the thing in the way is the ".part" link itself, which must stay; it is
        // checked after the loop. Asking through symlink_status also finds a link whose target is
        // missing, which a plain exists() would report as absent.
        if (c.output != "planted.mp4") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(job.output + ".part")));
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir / "planted.mp4.part"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "planted.mp4")));
    EXPECT_EQ(test::read_text(dir / "victim.txt"), "keep");
    // The host is shared by all the cases, so an empty list here means that none of them got an
    // output announced.
    EXPECT_TRUE(host.allowed().empty());
}

// A FIFO given as the input is refused before any tool starts: none ever opens it to read (the
// audio probe of a copy included).
TEST_F(UpscaleJobTest, AFifoInputIsRefusedBeforeAnyToolReadsIt) {
    test::HeldFifo fifo(dir / "fifo.mp4", 1000);
    UpscaleJob job = make_job(dir / "fifo.mp4", "from-fifo.mp4");
    job.audio = "copy";
    auto result = run_upscale_job(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, (dir / "fifo.mp4").string() + ": not a regular file");
    // All 1000 bytes put into the FIFO must still be waiting there. Data read from a FIFO is gone
    // from it, so a tool that had read even a little would lower the count.
    EXPECT_EQ(fifo.unread(), 1000u);
    EXPECT_FALSE(fs::exists(job.output + ".part"));
}

// ffmpeg writes the file the job created, never a name: a link put in its place while the export
// runs is neither written through nor moved onto the output.
TEST_F(UpscaleJobTest, APartFileSwappedForALinkIsNeverMovedIntoPlace) {
    test::write_text(dir / "victim.txt", "keep");
    UpscaleJob job = make_job(clip, "swapped.mp4");
    host.on_event = [&](const std::string&, const Json& payload) {
        if (payload["stage"] == "processing" && payload["frame"] == 1) {
            // The link is made under another name and then renamed, because create_symlink fails
            // on a name that exists, while rename replaces the ".part" file in one step. At frame
            // 1 the export is under way and that file is in use.
            fs::create_symlink(dir / "victim.txt", dir / "planted");
            fs::rename(dir / "planted", job.output + ".part");
        }
    };
    auto result = run_upscale_job(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, job.output + ".part was replaced while the export was written");
    EXPECT_EQ(test::read_text(dir / "victim.txt"), "keep");
    // Asking for the link's own status makes sure that not even a dangling link was moved to the
    // output's name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(job.output)));
    EXPECT_TRUE(fs::is_symlink(job.output + ".part"));  // not ours: left where it was put
}

// The page and another caller start the same export: the second is refused at once, naming the
// file, and the first goes on untouched.
TEST_F(UpscaleJobTest, TwoJobsForOneOutput) {
    const fs::path long_clip = test::make_clip({.width = 64, .height = 48, .frames = 200});
    UpscaleJob first = make_job(long_clip, "result.mp4");
    std::optional<Result<std::string>> second;
    // An empty `second` means that the rival job has not run yet, so it is started once, at the
    // first "processing" event.
    host.on_event = [&](const std::string&, const Json& payload) {
        if (second || payload["stage"] != "processing") return;
        test_support::RecordingHost other_host;
        UpscaleJob other = make_job(clip, "result.mp4");
        other.job_id = "job-2";
        // The rival gets its own host, since its events would otherwise call this same hook while
        // it is still running.
        other.host = &other_host;
        second = run_upscale_job(other);
        // The refused job must not clean up a ".part" file that belongs to the first one. Once
        // that is checked, the first job is cancelled, which saves encoding the rest of the 200
        // frames.
        EXPECT_TRUE(fs::exists(first.output + ".part"));
        first.cancel.cancel();
    };
    auto result = run_upscale_job(first);
    // Two questions are asked here: whether the rival ran at all, and then, through the
    // dereference, whether its result was an error.
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().message, first.output + " is already being written by another export");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cancelled");
    EXPECT_FALSE(fs::exists(first.output));
    EXPECT_FALSE(fs::exists(first.output + ".part"));
    // Both ended: the output is free again.
    host.on_event = nullptr;
    UpscaleJob again = make_job(clip, "result.mp4");
    // Succeeding under the same name shows that neither the refusal nor the cancel left the output
    // claimed.
    ASSERT_TRUE(run_upscale_job(again));
}

TEST(DecoderFilters, FromFx) {
    const Json fx = Json::parse(R"({"enhancement":{"videoType":"interlaced","deflicker":true},
                                    "stabilization":{"on":true,"mode":"full","strength":12.5,"jitter":true}})");
    const auto filters = decoder_filters(read_fx(fx), 640, 360);
    // Checked with ASSERT because the lines below index the list and build a range from its third
    // element.
    ASSERT_GE(filters.size(), 3u);
    EXPECT_EQ(filters[0], "bwdif=mode=send_frame:parity=auto:deint=all");
    EXPECT_EQ(filters[1], "deflicker=mode=pm:size=5");
    // The order is part of the result, as ffmpeg applies filters in sequence: deinterlacing, then
    // deflicker, then stabilization. The strength of 12.5 arrives as 13, so it is rounded and not
    // cut off.
    EXPECT_EQ(std::vector<std::string>(filters.begin() + 2, filters.end()),
              media::stabilization_filters("full", 13, true, 640, 360));
    // A switch counts as on only when it is a real JSON true: the text "yes" and the number 1 both
    // leave their filters out. Settings that are null as a whole give no filters either.
    EXPECT_TRUE(decoder_filters(read_fx(Json::parse(R"({"enhancement":{"deflicker":"yes"},"stabilization":{"on":1}})")), 64, 48).empty());
    EXPECT_TRUE(decoder_filters(read_fx(Json(nullptr)), 64, 48).empty());
    // With nothing but the switch given, stabilization falls back to mode "autocrop", strength 50
    // and no jitter handling.
    EXPECT_EQ(decoder_filters(read_fx(Json::parse(R"({"stabilization":{"on":true}})")), 64, 48),
              media::stabilization_filters("autocrop", 50, false, 64, 48));
}

}  // namespace
}  // namespace qrv::jobs

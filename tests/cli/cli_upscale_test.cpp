// qrv_cli upscale end to end: real ffmpeg on generated clips, real ONNX Runtime on stand-in
// models; results checked with ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/file_io.h"
#include "bounded_wait.h"
#include "fixtures.h"
#include "hostile_paths.h"
#include "jobs/part_file.h"
#include "open_files.h"
#include "picture_checks.h"
#include "media/stream_facts.h"
#include "media/tool_facts.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/process.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace qrv::cli {
namespace {
namespace fs = std::filesystem;

struct CliRun {
    int code = -1;
    std::string err;
};

CliRun run_cli(const std::vector<std::string>& args, const fs::path& app_data) {
    std::vector<std::string> argv = {(test::bin_dir() / "qrv_cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.env = {"QRV_APP_DATA=" + app_data.string()};
    auto result = platform::run_and_capture(argv, options);
    if (!result) return {};
    return {result->status.code().value_or(-1), result->err};
}

int count_lines_starting(const std::string& text, const std::string& prefix) {
    int count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        if (text.compare(at, prefix.size(), prefix) == 0) ++count;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

class CliUpscale : public ::testing::Test {
protected:
    test::TempDir dir{"qrv-cli"};
    fs::path clip = test::make_clip({.width = 64, .height = 48, .frames = 12, .audio = true});
    fs::path model = test::make_test_model("upscale_nearest_x2");
};

TEST_F(CliUpscale, TiledRunWritesScaledVideoWithAudio) {
    const fs::path out = dir / "out.mp4";
    const CliRun run = run_cli({"upscale", "--model", model.string(), "-i", clip.string(), "-o", out.string(),
                                "--tile", "32", "--ep", "cpu"}, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    auto probe = media::run_ffprobe(out);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->width, 128u);
    EXPECT_EQ(probe->height, 96u);
    EXPECT_EQ(probe->frames, 12u);
    EXPECT_NE(run.err.find("input 64x48 @ 10/1 \u2192 128x96 (2x), tiles: 32x32 = 6 (3 cols \u00d7 2 rows, overlap 16x16)\n"),
              std::string::npos) << run.err;
    // Progress after frames 1 and 10 of 12.
    EXPECT_EQ(count_lines_starting(run.err, "frame "), 2);
    EXPECT_NE(run.err.find("frame 10/12: "), std::string::npos);
    EXPECT_NE(run.err.find("\ndone: 12 frames in "), std::string::npos);
    EXPECT_NE(run.err.find("(72 tiles total)\noutput: " + out.string() + "\n\n"), std::string::npos);
    auto streams = platform::run_and_capture({(test::bin_dir() / "ffprobe").string(), "-v", "error", "-show_entries",
                                              "stream=codec_type", "-of", "csv=p=0", out.string()});
    ASSERT_TRUE(streams);
    EXPECT_NE(streams->out.find("audio"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out.mp4.part"));
}

// `value` kept in the data folder `app_data` as the fact `name` of the tool qrv_cli runs, as an
// earlier run on this start of the computer left it.
void keep_fact(const fs::path& app_data, const std::string& tool, std::string_view name, const std::string& value) {
    media::keep_tool_facts_in(app_data);
    media::keep_tool_fact(test::bin_dir() / tool, name, value);
    media::keep_tool_facts_in({});
}

std::optional<std::string> kept_fact(const fs::path& app_data, const std::string& tool, std::string_view name) {
    media::keep_tool_facts_in(app_data);
    auto fact = media::kept_tool_fact(test::bin_dir() / tool, name);
    media::keep_tool_facts_in({});
    return fact;
}

// Kept facts that no longer hold under the same ffmpeg and ffprobe files on the same start of the
// computer make no export fail: h264_nvenc after a graphics-driver update, an unplugged card or a
// run on another machine sharing the data folder (this machine has no NVENC, so it fails to open
// here just so), and a container list from before a library update that lacks MP4. Each is asked
// again and the answer kept.
TEST_F(CliUpscale, KeptFactsThatNoLongerHoldAreAskedAgain) {
    ASSERT_FALSE(media::probe_encoder("h264_nvenc")) << "this machine can encode with NVENC: no failure to open here";
    struct Case {
        std::string tool;
        std::string fact;
        std::string kept;
        std::string now;  // part of what is kept after the runs
    };
    const Case cases[] = {
        {"ffmpeg", "video_encoder", "h264_nvenc", "libx264"},
        {"ffprobe", "readable_formats", "matroska,webm", "mov,mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fact + " " + c.kept);
        test::TempDir app_data{"qrv-cli-data"};
        keep_fact(app_data.path(), c.tool, c.fact, c.kept);
        for (const std::string run_name : {"first", "second"}) {  // a user trying again: each one works
            const fs::path out = dir / (run_name + ".mp4");
            const CliRun run = run_cli({"--model", model.string(), "-i", clip.string(), "-o", out.string(),
                                        "--max-frames", "3"}, app_data.path());
            ASSERT_EQ(run.code, 0) << run.err;
            auto probe = media::run_ffprobe(out);
            ASSERT_TRUE(probe) << probe.error().message;
            EXPECT_EQ(probe->frames, 3u);
            EXPECT_EQ(probe->codec_name, "h264");
            fs::remove(out);
        }
        const auto now = kept_fact(app_data.path(), c.tool, c.fact);
        ASSERT_TRUE(now);
        EXPECT_NE(now->find(c.now), std::string::npos) << *now;
    }
}

TEST_F(CliUpscale, RealWorldSourcesComeOutUprightInTheirColour) {
    for (const auto& c : test::picture_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path source = test::make_clip(c.clip);
        const fs::path out = dir / "picture.mp4";
        const CliRun run = run_cli({"upscale", "--model", model.string(), "-i", source.string(), "-o", out.string(),
                                    "--ep", "cpu"}, dir.path());
        ASSERT_EQ(run.code, 0) << run.err;
        test::expect_upscaled_picture(c, source, out, 2);
        fs::remove(out);
    }
}

TEST_F(CliUpscale, MaxFramesStopsEarly) {
    const fs::path out = dir / "few.mp4";
    const CliRun run = run_cli({"--model", model.string(), "-i", clip.string(), "-o", out.string(), "--max-frames", "3"},
                               dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    auto probe = media::run_ffprobe(out);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->frames, 3u);
    EXPECT_EQ(count_lines_starting(run.err, "frame "), 1);
    // Whole-frame tile without --tile.
    EXPECT_NE(run.err.find("tiles: 64x48 = 1 (1 cols \u00d7 1 rows, overlap 0x0)"), std::string::npos);
}

TEST_F(CliUpscale, RecurrentRun) {
    const fs::path recurrent = test::make_test_model("recurrent_current_x2");
    const fs::path out = dir / "rec.mp4";
    const CliRun run = run_cli({"upscale", "--model", recurrent.string(), "--fgnet", "--tile", "32", "-i",
                                clip.string(), "-o", out.string(), "--max-frames", "4"}, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("fgnet: 64x48 \u2192 128x96 (2x), tile 32x32, 6 tiles\n"), std::string::npos) << run.err;
    auto probe = media::run_ffprobe(out);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 128u);
    EXPECT_EQ(probe->frames, 4u);
}

TEST_F(CliUpscale, OutputNeverTheInputAndNothingLeftOnFailure) {
    const fs::path input = dir / "in.mp4";
    fs::copy_file(clip, input);
    const std::string before = test::read_text(input);
    fs::create_directory_symlink(dir.path(), dir / "link");
    for (const fs::path& out : {input, dir / "." / "in.mp4", dir / "link" / "in.mp4"}) {
        SCOPED_TRACE(out);
        const CliRun run = run_cli({"--model", model.string(), "-i", input.string(), "-o", out.string()}, dir.path());
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("Error: Choose a different file name\n"), std::string::npos) << run.err;
    }
    EXPECT_EQ(test::read_text(input), before);

    // A model that cannot run on these frames fails after the encoder started: no output, no part file.
    const fs::path out = dir / "bad.mp4";
    const CliRun bad = run_cli({"--model", model.string(), "-i", input.string(), "-o", out.string(), "--scale", "3"},
                               dir.path());
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir / "bad.mp4.part"));
}

TEST_F(CliUpscale, FullDiskExitsOneAndLeavesNothing) {
    test::SmallDisk disk(96 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.reason();
    const fs::path noisy = test::make_clip({.width = 160, .height = 120, .frames = 30, .audio = true,
                                            .filter = "noise=alls=100:allf=t"});
    const fs::path out = disk.path() / "full.mp4";
    const CliRun run = run_cli({"--model", model.string(), "-i", noisy.string(), "-o", out.string()}, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Error: No space left on device\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\ndone: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(disk.path() / "full.mp4.part"));
}

TEST_F(CliUpscale, TruncatedInputSaysHowManyFramesWereRead) {
    const fs::path whole = test::make_clip({.width = 64, .height = 48, .frames = 200, .faststart = true});
    const std::string bytes = test::read_text(whole);
    const fs::path cut = dir / "cut.mp4";
    test::write_text(cut, std::string_view(bytes).substr(0, bytes.size() / 2));
    const fs::path out = dir / "from-cut.mp4";
    const CliRun run = run_cli({"--model", model.string(), "-i", cut.string(), "-o", out.string()}, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Error: The input video ended early: only "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" of 200 expected frames could be read\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\ndone: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir / "from-cut.mp4.part"));
}

TEST_F(CliUpscale, AudioTheContainerCannotHoldIsReencoded) {
    struct Case {
        const char* codec;
        const char* container;
        const char* output;
        const char* expected;
    };
    const Case cases[] = {
        {"pcm_s16le", "mov", "pcm.mp4", "aac"},
        {"pcm_s24le", "mkv", "pcm24.mp4", "aac"},
        {"pcm_s16le", "mkv", "pcm.mkv", "pcm_s16le"},  // matroska takes it: copied
        {"aac", "mp4", "aac.mp4", "aac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const fs::path input = test::make_clip({.width = 64, .height = 48, .frames = 12, .audio = true,
                                                .audio_codec = c.codec, .container = c.container});
        const fs::path out = dir / c.output;
        const CliRun run = run_cli({"--model", model.string(), "-i", input.string(), "-o", out.string()}, dir.path());
        ASSERT_EQ(run.code, 0) << run.err;
        auto written = media::SourceFile::open(out);
        ASSERT_TRUE(written);
        EXPECT_EQ(media::audio_codecs(*written).value_or(std::vector<std::string>{"?"}),
                  std::vector<std::string>{c.expected});
        auto probe = media::run_ffprobe(out);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->frames, 12u);
    }
}

// Each sound track gets its own choice; the first one's does not decide for the others.
TEST_F(CliUpscale, EverySoundTrackIsKept) {
    for (const fs::path& input :
         {test::make_two_sound_tracks_clip("mkv", "flac"), test::make_two_sound_tracks_clip("mov", "pcm_s16le")}) {
        SCOPED_TRACE(input.filename());
        const fs::path out = dir / "tracks.mp4";
        const CliRun run = run_cli({"--model", model.string(), "-i", input.string(), "-o", out.string()}, dir.path());
        ASSERT_EQ(run.code, 0) << run.err;
        auto written = media::SourceFile::open(out);
        ASSERT_TRUE(written);
        EXPECT_EQ(media::audio_codecs(*written).value_or(std::vector<std::string>{"?"}),
                  (std::vector<std::string>{"aac", "aac"}));
        auto probe = media::run_ffprobe(out);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->frames, 10u);
        fs::remove(out);
    }
}

// Two video tracks, the smaller first: the one a player shows is the one upscaled.
TEST_F(CliUpscale, TheShownVideoTrackIsTheOneUpscaled) {
    struct Case {
        const char* name;
        fs::path input;
        std::uint64_t width, height;
    };
    const Case cases[] = {
        {"both flagged default: the first", test::make_dual_camera_clip(), 320, 180},
        {"only the second flagged default: the second", test::make_dual_camera_clip(true, "mov"), 640, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "dual-x2.mp4";
        const CliRun run = run_cli({"--model", model.string(), "-i", c.input.string(), "-o", out.string()}, dir.path());
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("\ndone: 50 frames in "), std::string::npos) << run.err;
        auto probe = media::run_ffprobe(out);
        ASSERT_TRUE(probe) << probe.error().message;
        EXPECT_EQ(probe->width, c.width);
        EXPECT_EQ(probe->height, c.height);
        EXPECT_EQ(probe->frames, 50u);
        EXPECT_NEAR(probe->duration, 2.0, 0.1);
        fs::remove(out);
    }
}

// What cannot work is said in plain words naming the file, before the model loads or the part file
// is made.
TEST_F(CliUpscale, InputsAndOutputsThatCannotWorkAreNamed) {
    fs::create_symlink(dir / "moved.mp4", dir / "dangling.mp4");
    test::write_text(dir / "empty.mp4", "");
    // A name the folder cannot hold, though its part file (a shortened name) could be made.
    const std::string long_name = std::string(296, 'n') + ".mp4";
    const long name_max = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_LT(name_max, 300);
    struct Case {
        fs::path input;
        std::string output;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing.mp4", "a.mp4", (dir / "missing.mp4").string() + " was not found"},
        {dir / "dangling.mp4", "b.mp4", (dir / "dangling.mp4").string() + " was not found"},
        {dir / "empty.mp4", "c.mp4", (dir / "empty.mp4").string() + " is empty"},
        {clip, "d.webm", (dir / "d.webm").string() + ": a WebM file cannot hold H.264 video; choose an MP4, MOV or MKV file"},
        {clip, long_name, (dir / long_name).string() + ": the file name is longer than its folder allows (300 bytes, at most " +
                              std::to_string(name_max) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.filename().string() + " -> " + c.output);
        const fs::path out = dir / c.output;
        const CliRun run = run_cli({"--model", model.string(), "-i", c.input.string(), "-o", out.string()}, dir.path());
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("Error: " + c.error + "\n"), std::string::npos) << run.err;
        // Neither probed ("input ..."), nor a model loaded, nor an encoder tried.
        EXPECT_EQ(run.err.find("\ninput "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("model loaded"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("video encoder selected"), std::string::npos) << run.err;
        std::error_code ec;  // a name too long for the folder is no error here: nothing is there
        EXPECT_FALSE(fs::exists(out, ec));
        EXPECT_FALSE(fs::exists(jobs::part_file_path(out)));
    }
}

TEST_F(CliUpscale, MaxAreaTileRoundedPastTheFrame) {
    // max_area 4096, div 64 on 64x48: one 64x64 tile over 48 rows.
    const fs::path out = dir / "area.mp4";
    const CliRun run = run_cli({"--model", model.string(), "-i", clip.string(), "-o", out.string(), "--max-area",
                                "4096", "--div", "64"},
                               dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("tiles: 64x64 = 1 (1 cols \u00d7 1 rows, overlap 0x0)\n"), std::string::npos) << run.err;
    auto probe = media::run_ffprobe(out);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 128u);
    EXPECT_EQ(probe->height, 96u);
    EXPECT_EQ(probe->frames, 12u);
}

// The decoded pictures of a video, one MD5 per frame.
std::string frame_digests(const fs::path& video) {
    auto run = platform::run_and_capture({"ffmpeg", "-v", "error", "-i", video.string(), "-f", "framemd5", "-"});
    return run ? run->out : std::string();
}

// Without a tile option a frame whose whole-frame output is too large for memory runs in tiles: the
// header names them, and the pictures are those of the whole-frame run.
TEST_F(CliUpscale, LargeOutputWithoutTileOptionRunsInTiles) {
    const fs::path wide = test::make_clip({.width = 656, .height = 368, .frames = 2});
    const fs::path x4 = test::make_test_model("upscale_nearest_x4");
    const fs::path tiled = dir / "tiled.mp4", whole = dir / "whole.mp4";
    const CliRun run = run_cli({"--model", x4.string(), "--scale", "4", "-i", wide.string(), "-o", tiled.string()},
                               dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("input 656x368 @ 10/1 \u2192 2624x1472 (4x), tiles: 256x256 = 6 (3 cols \u00d7 2 rows, "
                           "overlap 200x112)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("(12 tiles total)"), std::string::npos) << run.err;

    const CliRun forced = run_cli({"--model", x4.string(), "--scale", "4", "-i", wide.string(), "-o", whole.string(),
                                   "--tile", "656x368"},
                                  dir.path());
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(forced.err.find("tiles: 656x368 = 1 (1 cols \u00d7 1 rows"), std::string::npos) << forced.err;
    const std::string digests = frame_digests(tiled);
    EXPECT_NE(digests.find("2624x1472"), std::string::npos) << digests;
    EXPECT_EQ(digests, frame_digests(whole));
}

TEST_F(CliUpscale, AbsurdValuesNameTheOption) {
    const fs::path out = dir / "absurd.mp4";
    const CliRun scale = run_cli({"--model", model.string(), "-i", clip.string(), "-o", out.string(), "--scale",
                                  "100000"},
                                 dir.path());
    EXPECT_EQ(scale.code, 1);
    EXPECT_NE(scale.err.find("Error: --scale 100000 is too large for a 64x48 input"), std::string::npos) << scale.err;
    const CliRun div = run_cli({"--model", model.string(), "-i", clip.string(), "-o", out.string(), "--max-area",
                                "4096", "--div", "100000"},
                               dir.path());
    EXPECT_EQ(div.code, 1);
    EXPECT_NE(div.err.find("Error: --div 100000 gives tiles of "), std::string::npos) << div.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliUpscale, CatalogueModelResolvedFromAppData) {
    // A models.json naming the stand-in, installed under its digest name.
    const std::string bytes = test::read_text(model);
    const std::string digest = sha256_hex(bytes);
    const fs::path installed = dir / "models" / "tiny" / ("2x-" + digest.substr(0, 12) + ".onnx");
    test::write_text(installed, bytes);
    test::write_text(dir / "models.json",
                     R"({"version":1,"models":[{"id":"tiny","name":"Tiny","arch":"esrgan","tile":[32,32],"files":{"2":{"url":"https://example.invalid/m.onnx","sha256":")" +
                         digest + R"(","bytes":)" + std::to_string(bytes.size()) + "}}}]}");
    const CliRun download = run_cli({"download", "-m", "tiny"}, dir.path());
    ASSERT_EQ(download.code, 0) << download.err;
    EXPECT_EQ(download.err, "ready: " + installed.string() + "\n  tile: 32  scale: 2  arch: esrgan\n");
    const CliRun models = run_cli({"models"}, dir.path());
    EXPECT_EQ(models.err, "  tiny         Tiny                 scales=[\"2\"] installed\n");

    const fs::path out = dir / "cat.mp4";
    const CliRun run = run_cli({"upscale", "-m", "tiny", "--scale", "3", "-i", clip.string(), "-o", out.string(),
                                "--max-frames", "2"}, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("(2x), tiles: 32x32"), std::string::npos) << run.err;
    auto probe = media::run_ffprobe(out);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 128u);
}

TEST_F(CliUpscale, InterruptRemovesThePartialOutput) {
    const fs::path long_clip = test::make_clip({.width = 64, .height = 48, .frames = 600});
    const fs::path out = dir / "interrupted.mp4";
    const fs::path part = dir / "interrupted.mp4.part";
    platform::SpawnOptions options;
    options.out = platform::Stdio::Null;
    options.err = platform::Stdio::Null;
    options.env = {"QRV_APP_DATA=" + dir.path().string()};
    auto child = platform::ChildProcess::spawn({(test::bin_dir() / "qrv_cli").string(), "--model", model.string(),
                                                "-i", long_clip.string(), "-o", out.string()}, options);
    ASSERT_TRUE(child);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(part); }, "qrv_cli created " + part.string()));
    ::kill(child->pid(), SIGINT);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 1);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(out));
}

// Paths someone else put in the way: refused before any work with the reason, each left as it
// was, nothing written.
TEST_F(CliUpscale, HostilePathsAreRefusedBeforeAnyWork) {
    for (const auto& c : test::plant_hostile_paths(dir.path())) {
        SCOPED_TRACE(c.output);
        const fs::path input = c.input.empty() ? clip : dir / c.input;
        const fs::path out = dir / c.output;
        const auto type = fs::symlink_status(out).type();
        const CliRun run = run_cli({"--model", model.string(), "-i", input.string(), "-o", out.string()}, dir.path());
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("Error: " + (dir / c.reason).string() + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(fs::symlink_status(out).type(), type);
        if (c.output != "planted.mp4") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(out.string() + ".part")));
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir / "planted.mp4.part"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "planted.mp4")));
    EXPECT_EQ(test::read_text(dir / "victim.txt"), "keep");
}

// A FIFO given as the input is refused before any tool starts: none ever opens it to read (one that
// did would take what waits in it, then wait for more).
TEST_F(CliUpscale, AFifoInputIsRefusedBeforeAnyToolReadsIt) {
    test::HeldFifo fifo(dir / "fifo.mp4", 1000);
    const CliRun run = run_cli({"--model", model.string(), "-i", (dir / "fifo.mp4").string(), "-o",
                                (dir / "from-fifo.mp4").string()}, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Error: " + (dir / "fifo.mp4").string() + ": not a regular file\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(fifo.unread(), 1000u);
    EXPECT_FALSE(fs::exists(dir / "from-fifo.mp4.part"));
}

// A run of qrv_cli up to its first written frame, with its error output read as it comes.
struct RunningCli {
    platform::ChildProcess child;
    std::string err;
};

RunningCli start_until_first_frame(const std::vector<std::string>& args, const fs::path& app_data) {
    std::vector<std::string> argv = {(test::bin_dir() / "qrv_cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.out = platform::Stdio::Null;
    options.env = {"QRV_APP_DATA=" + app_data.string()};
    auto child = platform::ChildProcess::spawn(argv, options);
    EXPECT_TRUE(child);
    RunningCli run{std::move(*child), {}};
    char buffer[4096];
    while (run.err.find("\nframe 1/") == std::string::npos) {
        const ssize_t n = ::read(run.child.stderr_pipe().get(), buffer, sizeof buffer);
        if (n <= 0) break;
        run.err.append(buffer, static_cast<std::size_t>(n));
    }
    return run;
}

// qrv_cli exporting a 600-frame clip to `out` (data folder: the test's folder), once it wrote frame 1.
class KilledCli : public CliUpscale {
protected:
    RunningCli start_long_export(const fs::path& out) {
        const fs::path long_clip = test::make_clip({.width = 64, .height = 48, .frames = 600});
        return start_until_first_frame({"--model", model.string(), "-i", long_clip.string(), "-o", out.string()},
                                       dir.path());
    }
};

// kill -9 in the middle of an export: while the killed run lives nobody else takes its output, and
// the part file it leaves (ffmpeg even finishes it) goes at the next start.
TEST_F(KilledCli, PartFileGoesAtTheNextStart) {
    const fs::path out = dir / "killed.mp4";
    const fs::path part = dir / "killed.mp4.part";
    RunningCli first = start_long_export(out);
    ASSERT_NE(first.err.find("\nframe 1/600"), std::string::npos) << first.err;
    ASSERT_EQ(::kill(first.child.pid(), SIGSTOP), 0);  // holds still mid-export

    // Another run, with the same data folder or one of its own, is told the output is being written.
    test::TempDir other_data{"qrv-cli-data"};
    for (const fs::path& data : {dir.path(), other_data.path()}) {
        SCOPED_TRACE(data.string());
        const CliRun second = run_cli({"--model", model.string(), "-i", clip.string(), "-o", out.string()}, data);
        EXPECT_EQ(second.code, 1);
        EXPECT_NE(second.err.find("Error: " + out.string() + " is already being written by another export\n"),
                  std::string::npos) << second.err;
        EXPECT_TRUE(fs::exists(part));
    }

    ASSERT_EQ(::kill(first.child.pid(), SIGKILL), 0);
    auto status = first.child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
    EXPECT_TRUE(fs::exists(part));  // left behind

    const fs::path other = dir / "other.mp4";
    const CliRun next = run_cli({"--model", model.string(), "-i", clip.string(), "-o", other.string(),
                                 "--max-frames", "2"}, dir.path());
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    EXPECT_TRUE(fs::is_empty(dir / "part-files"));
    // The output is free again.
    const CliRun again = run_cli({"--model", model.string(), "-i", clip.string(), "-o", out.string(),
                                  "--max-frames", "2"}, dir.path());
    EXPECT_EQ(again.code, 0) << again.err;
}

// kill -9, then the user deletes the leftover and another program writes its own file under the
// same name, which gets the freed inode: the same device, inode, owner and name as recorded, so
// only the missing mark tells it apart. The next start leaves that file alone.
TEST_F(KilledCli, AnotherProgramsFileUnderItsPartNameStays) {
    const fs::path out = dir / "killed.mp4";
    const fs::path part = dir / "killed.mp4.part";
    RunningCli first = start_long_export(out);
    ASSERT_NE(first.err.find("\nframe 1/600"), std::string::npos) << first.err;
    ASSERT_EQ(::kill(first.child.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.child.wait());
    // Its encoder finishes the file when its input ends; only then is the inode free.
    ASSERT_TRUE(test::wait_until([&] { return !test::open_in_any_process(part); },
                                 "the killed run's encoder closed " + part.string()));
    const std::optional<FileIdentity> freed = regular_file_identity(part);
    ASSERT_TRUE(freed) << part;
    fs::remove(part);
    // ext4 gives a new file the first free inode of its folder's group: files that got an earlier one are
    // kept aside under other names until one gets the freed inode.
    constexpr int kTries = 1000;
    int tries = 0;
    for (; tries < kTries; ++tries) {
        test::write_text(part, "another program's");
        if (regular_file_identity(part) == freed) break;
        fs::rename(part, dir / ("set-aside-" + std::to_string(tries)));
    }
    if (tries == kTries) {
        GTEST_SKIP() << "none of " << kTries << " new files got the freed inode " << freed->inode
                     << " (this filesystem hands freed inodes out later or never, as tmpfs and btrfs do), "
                        "so no file differed from the killed run's by its mark alone";
    }

    const CliRun next = run_cli({"--model", model.string(), "-i", clip.string(), "-o", (dir / "next.mp4").string(),
                                 "--max-frames", "2"}, dir.path());
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(test::read_text(part), "another program's");
    EXPECT_TRUE(fs::is_empty(dir / "part-files"));
}

// The real x2 model that scripts/setup converts (tools/fetch-real-models).
fs::path real_x2_model() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path base = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache";
    return base / "qorvin" / "models" / "realesr-animevideov3-x2.onnx";
}

TEST_F(CliUpscale, RealModelOnAFewFrames) {
    const fs::path real = real_x2_model();
    ASSERT_TRUE(fs::exists(real)) << "run scripts/setup: " << real;
    const fs::path out = dir / "real.mp4";
    const CliRun run = run_cli({"upscale", "--model", real.string(), "-i", clip.string(), "-o", out.string(),
                                "--max-frames", "3", "--ep", "cpu"}, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    auto probe = media::run_ffprobe(out);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 128u);
    EXPECT_EQ(probe->height, 96u);
    EXPECT_EQ(probe->frames, 3u);
}

TEST_F(CliUpscale, InfoAndTestModel) {
    const CliRun info = run_cli({"info", "-i", clip.string()}, dir.path());
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.err.rfind("64x48 @ 10/1 fps, 1.2s, ~12 frames\ncontent: ", 0), 0u) << info.err;

    const fs::path recurrent = test::make_test_model("recurrent_current_x2");
    const CliRun test_model = run_cli({"test-model", "--model", recurrent.string()}, dir.path());
    ASSERT_EQ(test_model.code, 0) << test_model.err;
    EXPECT_NE(test_model.err.find("model loaded: " + recurrent.string() + "\n  input:  "), std::string::npos);
    EXPECT_NE(test_model.err.find("  output shape: [1, 576, 576, 3]\n  range: 0.5000 to 0.5000, mean: 0.5000\n"),
              std::string::npos) << test_model.err;

    // Six frames at 10 fps: the last sample time (0.55 s) falls after the last frame starts (0.5 s),
    // and the audio runs on past the video.
    const fs::path long_audio = dir / "long-audio.mp4";
    ASSERT_TRUE(platform::run_and_capture({(test::bin_dir() / "ffmpeg").string(), "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=64x48:rate=10", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=48000", "-frames:v", "6", "-t", "1.5",
                                           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                           long_audio.string()}));
    const CliRun short_info = run_cli({"info", "-i", long_audio.string()}, dir.path());
    ASSERT_EQ(short_info.code, 0) << short_info.err;
    EXPECT_EQ(short_info.err.find("content: unknown"), std::string::npos) << short_info.err;

    const CliRun missing = run_cli({"info", "-i", (dir / "missing.mp4").string()}, dir.path());
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("Error: "), std::string::npos);
}

}  // namespace
}  // namespace qrv::cli

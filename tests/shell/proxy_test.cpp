#include "shell/proxy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "fixtures.h"
#include "picture_checks.h"
#include "media/tool_facts.h"
#include "media/tool_location.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "temp_dir.h"

namespace qrv::shell {
namespace {
namespace fs = std::filesystem;

TEST(ProxyKey, HashesPathTextSizeAndSecond) {
    struct Case {
        std::string path;
        std::uint64_t size;
        std::int64_t seconds;
        std::string key;
    };
    const Case cases[] = {
        {"C:\\Videos\\a.mp4", 1048576, 1712345678, "d68e9af7fb474c05"},
        {"c:/videos/a.mp4", 1048576, 1712345678, "bd25f58ec5ebef58"},  // one file, two names: two keys
        {"/v/a.mp4", 0, 0, "6421104569dc41ae"},
        {"/v/a.mp4", 0, -86400, "6421104569dc41ae"},  // before 1970 counts as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(proxy_key(c.path, c.size, c.seconds), c.key);
    }
}

// A tool folder whose ffmpeg logs each run before handing over to the real one, or failing with
// `failure` as its error output.
class CountingTools {
public:
    explicit CountingTools(std::optional<std::string> failure = std::nullopt) {
        const fs::path script = dir_ / "ffmpeg";
        const std::string log = (dir_ / "runs").string();
        std::string body = "#!/bin/sh\necho run >> '" + log + "'\n";
        if (failure) {
            test::write_text(dir_ / "failure", *failure);
            body += "for a in \"$@\"; do last=\"$a\"; done\necho partial > \"$last\"\ncat '" +
                    (dir_ / "failure").string() + "' >&2\nexit 1\n";
        } else {
            body += "exec '" + (test::bin_dir() / "ffmpeg").string() + "' \"$@\"\n";
        }
        test::write_text(script, body);
        ::chmod(script.c_str(), 0755);
        fs::create_symlink(test::bin_dir() / "ffprobe", dir_ / "ffprobe");
    }
    [[nodiscard]] const fs::path& dir() const { return dir_.path(); }
    [[nodiscard]] std::size_t runs() const {
        const std::string text = test::read_text(dir_ / "runs");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    test::TempDir dir_{"qrv-tools"};
};

fs::path unplayable_clip() {
    return test::make_clip({.width = 96, .height = 64, .frames = 12, .audio = true, .container = "mkv",
                            .codec = "mpeg4"});
}

TEST(MakeProxy, BuildsAPlayableCopyOnceAndReusesIt) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    CountingTools tools;
    const fs::path source = dir / "clip.mkv";
    fs::copy_file(unplayable_clip(), source);
    auto before = media::run_ffprobe(source);
    ASSERT_TRUE(before);
    ASSERT_FALSE(media::is_playable(*before));

    auto reply = make_proxy(Json{{"path", source.string()}}, tools.dir());
    ASSERT_TRUE(reply) << reply.error().message;
    const fs::path proxy = reply->get<std::string>();
    EXPECT_EQ(proxy.parent_path(), dir / "proxies");
    EXPECT_EQ(proxy.filename().string().size(), 16u + 4u);
    auto probe = media::run_ffprobe(proxy);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(media::is_playable(*probe));
    EXPECT_EQ(probe->width, 96u);
    EXPECT_EQ(probe->frames, 12u);
    EXPECT_EQ(tools.runs(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(proxy).replace_extension("part.mp4")));

    // Asked again: the same path at once, no encode.
    auto again = make_proxy(Json{{"path", source.string()}}, tools.dir());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *reply);
    EXPECT_EQ(tools.runs(), 1u);

    // A touched source is another version: a new key and a new encode; the old proxy stays.
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
    auto touched = make_proxy(Json{{"path", source.string()}}, tools.dir());
    ASSERT_TRUE(touched);
    EXPECT_NE(*touched, *reply);
    EXPECT_EQ(tools.runs(), 2u);
    EXPECT_TRUE(fs::exists(proxy));
}

TEST(MakeProxy, ShowsRealWorldSourcesAsPlayersDo) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    CountingTools tools;
    for (const auto& c : test::picture_cases()) {
        if (c.name != "rotated 90" && c.name != "anamorphic 32:27" && c.name != "HDR PQ 10-bit HEVC") continue;
        SCOPED_TRACE(c.name);
        const fs::path source = dir / (std::to_string(tools.runs()) + ".mp4");
        fs::copy_file(test::make_clip(c.clip), source);
        auto reply = make_proxy(Json{{"path", source.string()}}, tools.dir());
        ASSERT_TRUE(reply) << reply.error().message;
        const auto facts = test::probe_picture(reply->get<std::string>());
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
        EXPECT_EQ(facts.rotation, 0);
        EXPECT_EQ(facts.sar, c.sar);
        if (!c.hdr) continue;
        EXPECT_EQ(facts.transfer, "bt709");
        const auto shown = test::player_frame(reply->get<std::string>());
        ASSERT_FALSE(shown.pixels.empty());
        const auto patch = shown.at(shown.width / 2, shown.height / 2);
        EXPECT_GE(patch[0], 165);
        EXPECT_LE(patch[1], 75);
    }
}

TEST(MakeProxy, ConcurrentCallsForOneFileEncodeOnce) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    CountingTools tools;
    const std::string source = unplayable_clip().string();
    Result<Json> first = Json(nullptr), second = Json(nullptr);
    {
        std::jthread a([&] { first = make_proxy(Json{{"path", source}}, tools.dir()); });
        std::jthread b([&] { second = make_proxy(Json{{"path", source}}, tools.dir()); });
    }
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(tools.runs(), 1u);
}

// ffmpeg's failure said in plain words after the file's name; nothing left at the proxy's name.
TEST(MakeProxy, FailuresSayWhyAndLeaveNothingAtTheProxyName) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    const fs::path source = dir / "a.mkv";
    fs::copy_file(unplayable_clip(), source);
    const std::string cannot_open =
        "[h264_nvenc @ 0x55d0c8e0] Cannot load libcuda.so.1\nError initializing output stream 0:0 -- Error while "
        "opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height\n";
    // The encoder the process chose, tried after the one named here could not open.
    const std::string chosen = media::choose_video_encoder() == media::VideoEncoder::Mpeg4 ? "mpeg4" : "libx264";
    struct Case {
        std::string errors;
        std::optional<media::VideoEncoder> encoder;
        std::string why;
        std::size_t runs;
    };
    const Case cases[] = {
        {"", std::nullopt, "ffmpeg stopped (exit code: 1) without saying why", 1},
        {"[mp4 @ 0x55d0c8e0] Error writing header: No space left on device\n", std::nullopt, "the disk is full", 1},
        {"[matroska,webm @ 0x55d0c8e0] /proc/self/fd/3: Input/output error\n", std::nullopt,
         source.string() + ": Input/output error", 1},
        {"[aac @ 0x55d0c8e0] Too many channels\nConversion failed!\n", std::nullopt, "Too many channels", 1},
        {"Conversion failed!\n", std::nullopt, "ffmpeg stopped (exit code: 1) without saying why", 1},
        // Chosen again once; that one cannot open either.
        {cannot_open, media::VideoEncoder::Nvenc,
         "the video encoder " + chosen + " could not be started (Cannot load libcuda.so.1)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        CountingTools failing(c.errors);
        auto proxy = proxy_path_for(source.string(), dir / "proxies");
        ASSERT_TRUE(proxy);
        fs::create_directories(dir / "proxies");
        auto failed = make_proxy_work(*proxy, source.string(), {failing.dir(), c.encoder});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "can't prepare a.mkv for playback: " + c.why);
        EXPECT_EQ(failing.runs(), c.runs);
        EXPECT_TRUE(fs::is_empty(dir / "proxies"));
    }

    // Not a video: said in plain words, no encode.
    CountingTools failing("");
    test::write_text(dir / "notes.mp4", "not a video");
    auto not_video = make_proxy(Json{{"path", (dir / "notes.mp4").string()}}, failing.dir());
    ASSERT_FALSE(not_video);
    EXPECT_EQ(not_video.error().message, (dir / "notes.mp4").string() + " is not a video we can read");
    EXPECT_EQ(failing.runs(), 0u);
    EXPECT_TRUE(fs::is_empty(dir / "proxies"));
}

// ffmpeg cannot open h264_nvenc here, as after a driver update: the proxy is made with the process's
// choice instead, by a second run.
TEST(MakeProxy, AnEncoderThatCannotOpenIsReplacedByTheChoice) {
    ASSERT_FALSE(media::probe_encoder("h264_nvenc")) << "this machine can encode with NVENC: no failure to open here";
    test::TempDir dir;
    CountingTools tools;
    const fs::path proxy = dir / "proxy.mp4";
    auto made = make_proxy_work(proxy, unplayable_clip().string(), {tools.dir(), media::VideoEncoder::Nvenc});
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(tools.runs(), 2u);
    auto probe = media::run_ffprobe(proxy);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_TRUE(media::is_playable(*probe));
    EXPECT_EQ(probe->frames, 12u);
}

// The facts an earlier run kept in the data folder, for the tools this program uses; read as a new
// start of the program reads them.
class KeptFacts {
public:
    KeptFacts(const fs::path& folder, const fs::path& tool, std::string_view name, const std::string& value)
        : folder_(folder) {
        media::keep_tool_facts_in(folder);
        media::keep_tool_fact(tool, name, value);
        media::keep_tool_facts_in(folder);
    }
    ~KeptFacts() { media::keep_tool_facts_in({}); }
    KeptFacts(const KeptFacts&) = delete;
    KeptFacts& operator=(const KeptFacts&) = delete;

    // What the file says now.
    [[nodiscard]] std::optional<std::string> fact(const fs::path& tool, std::string_view name) const {
        media::keep_tool_facts_in(folder_);
        return media::kept_tool_fact(tool, name);
    }

private:
    fs::path folder_;
};

// h264_nvenc kept by a run whose graphics driver has since been updated (or whose card is unplugged,
// or that ran on another machine sharing the data folder): the proxy is made all the same, and the
// choice made again is kept. The choice is made once per process, so this runs in a process of its
// own as a new start of the program does.
TEST(MakeProxy, AKeptEncoderThatCannotOpenIsChosenAgain) {
    ASSERT_FALSE(media::probe_encoder("h264_nvenc")) << "this machine can encode with NVENC: no failure to open here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::TempDir dir;
            test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
            const fs::path ffmpeg = media::tool_command("ffmpeg")->program;  // the one this program runs
            KeptFacts kept(dir.path(), ffmpeg, "video_encoder", "h264_nvenc");
            std::string failure;
            const auto reply = make_proxy(Json{{"path", unplayable_clip().string()}});
            const auto probe =
                reply ? media::run_ffprobe(reply->get<std::string>()) : Result<media::VideoProbe>(reply.error());
            if (!probe) {
                failure = probe.error().message;
            } else if (!media::is_playable(*probe)) {
                failure = "the proxy is " + probe->codec_name + ", not playable";
            } else if (kept.fact(ffmpeg, "video_encoder") != "libx264") {
                failure = "kept: " + kept.fact(ffmpeg, "video_encoder").value_or("nothing");
            }
            std::fputs(failure.c_str(), stderr);
            std::exit(failure.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A container list kept before an update of the libraries ffprobe loads, without MP4: the MP4 is
// read all the same, and the tool's own list is kept.
TEST(MakeProxy, AKeptContainerListThatRefusesAnMp4IsAskedAgain) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    CountingTools tools;
    KeptFacts kept(dir.path(), tools.dir() / "ffprobe", "readable_formats", "matroska,webm");
    const fs::path source = dir / "clip.mp4";
    fs::copy_file(test::make_clip({.width = 64, .height = 48, .frames = 3, .codec = "mpeg4"}), source);
    auto reply = make_proxy(Json{{"path", source.string()}}, tools.dir());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(tools.runs(), 1u);
    const auto list = kept.fact(tools.dir() / "ffprobe", "readable_formats");
    ASSERT_TRUE(list);
    EXPECT_NE(list->find("mov,mp4"), std::string::npos) << *list;
}

TEST(MakeProxy, AMissingSourceTouchesNothing) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", (dir / "data").c_str());
    auto missing = make_proxy(Json{{"path", (dir / "none.mp4").string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, (dir / "none.mp4").string() + " was not found");
    EXPECT_FALSE(fs::exists(dir / "data" / "proxies"));
    auto wrong = make_proxy(Json{{"path", 3}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid args `path` for command `make_proxy`: invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace qrv::shell

#include "shell/proxy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "fixtures.h"
#include "picture_checks.h"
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

// A tool folder whose ffmpeg logs each run before handing over to the real one (or failing).
class CountingTools {
public:
    explicit CountingTools(bool fail = false) {
        const fs::path script = dir_ / "ffmpeg";
        const std::string log = (dir_ / "runs").string();
        std::string body = "#!/bin/sh\necho run >> '" + log + "'\n";
        if (fail) {
            body += "for a in \"$@\"; do last=\"$a\"; done\necho partial > \"$last\"\nexit 1\n";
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

TEST(MakeProxy, FailuresLeaveNothingAtTheProxyName) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    CountingTools failing(true);
    const fs::path source = dir / "a.mkv";
    fs::copy_file(unplayable_clip(), source);
    auto failed = make_proxy(Json{{"path", source.string()}}, failing.dir());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "can't prepare a.mkv for playback");
    EXPECT_EQ(failing.runs(), 1u);
    EXPECT_TRUE(fs::is_empty(dir / "proxies"));

    // Not a video: said in plain words, no encode.
    test::write_text(dir / "notes.mp4", "not a video");
    auto not_video = make_proxy(Json{{"path", (dir / "notes.mp4").string()}}, failing.dir());
    ASSERT_FALSE(not_video);
    EXPECT_EQ(not_video.error().message, (dir / "notes.mp4").string() + " is not a video we can read");
    EXPECT_EQ(failing.runs(), 1u);
    EXPECT_TRUE(fs::is_empty(dir / "proxies"));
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

#include "media/tool_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/json.h"
#include "fake_tool.h"
#include "fixtures.h"
#include "media/source_file.h"
#include "media/tool_location.h"
#include "media/video_probe.h"
#include "platform/system_facts.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {
namespace fs = std::filesystem;

// Facts kept in a folder of the test's own for as long as it runs.
class KeptFacts {
public:
    KeptFacts() { keep_tool_facts_in(dir_.path()); }
    ~KeptFacts() { keep_tool_facts_in({}); }
    // As a new run finds them: the file is read again.
    void restart() const { keep_tool_facts_in(dir_.path()); }
    [[nodiscard]] fs::path file() const { return dir_ / "tool-facts.json"; }

private:
    test::TempDir dir_{"qrv-tool-facts"};
};

TEST(ToolFacts, KeptWhileTheToolIsTheSameFile) {
    KeptFacts kept;
    test::FakeTools tools;
    tools.write("ffmpeg", "exit 0");
    const fs::path tool = tools / "ffmpeg";
    // Dated a second back, as a later change finds it: before Linux 6.13 file times advance once
    // per clock tick, and the change below comes within microseconds.
    fs::last_write_time(tool, fs::last_write_time(tool) - std::chrono::seconds(1));
    EXPECT_EQ(kept_tool_fact(tool, "video_encoder"), std::nullopt);
    keep_tool_fact(tool, "video_encoder", "libx264");
    keep_tool_fact(tool, "other", "x");
    kept.restart();
    EXPECT_EQ(kept_tool_fact(tool, "video_encoder"), "libx264");
    EXPECT_EQ(kept_tool_fact(tool, "other"), "x");
    struct stat st{};
    ASSERT_EQ(::stat(kept.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same one changed (same size), or another program moved onto the name (same size and
    // modification time), is asked again.
    tools.write("ffmpeg", "exit 1");
    kept.restart();
    EXPECT_EQ(kept_tool_fact(tool, "video_encoder"), std::nullopt);
    keep_tool_fact(tool, "video_encoder", "libx264");
    tools.write("ffmpeg-new", "exit 2");
    fs::last_write_time(tools / "ffmpeg-new", fs::last_write_time(tool));
    fs::rename(tools / "ffmpeg-new", tool);
    kept.restart();
    EXPECT_EQ(kept_tool_fact(tool, "video_encoder"), std::nullopt);
}

TEST(ToolFacts, AFactFoundUntrueIsForgotten) {
    KeptFacts kept;
    test::FakeTools tools;
    tools.write("ffmpeg", "exit 0");
    const fs::path tool = tools / "ffmpeg";
    forget_tool_fact(tool, "video_encoder");  // none kept: nothing written
    EXPECT_FALSE(fs::exists(kept.file()));
    keep_tool_fact(tool, "video_encoder", "h264_nvenc");
    keep_tool_fact(tool, "readable_formats", "mov");
    forget_tool_fact(tool, "video_encoder");
    EXPECT_EQ(kept_tool_fact(tool, "video_encoder"), std::nullopt);
    kept.restart();
    EXPECT_EQ(kept_tool_fact(tool, "video_encoder"), std::nullopt);
    EXPECT_EQ(kept_tool_fact(tool, "readable_formats"), "mov");
}

// A file that does not read exactly as written, or that others may change, is ignored and written anew.
TEST(ToolFacts, AnythingElseIsIgnoredAndRewritten) {
    KeptFacts kept;
    test::FakeTools tools;
    tools.write("ffprobe", "exit 0");
    const fs::path tool = tools / "ffprobe";
    keep_tool_fact(tool, "readable_formats", "mov");
    const Json good = *parse_json(test::read_text(kept.file()));
    auto changed = [&](auto change) {
        Json j = good;
        change(j);
        return to_compact_json(j);
    };
    const std::string cases[] = {
        "",
        "{",
        test::read_text(kept.file()) + " x",
        changed([](Json& j) { j["version"] = 2; }),
        changed([](Json& j) { j["boot"] = "00000000-0000-0000-0000-000000000000"; }),
        changed([](Json& j) { j["extra"] = true; }),
        changed([](Json& j) { j["tools"][0]["inode"] = "1"; }),
        changed([](Json& j) { j["tools"][0]["modified_ns"] = 1.5; }),
        changed([](Json& j) { j["tools"][0]["facts"]["readable_formats"] = 1; }),
        changed([](Json& j) { j["tools"][0].erase("size"); }),
        changed([](Json& j) { j["tools"] = Json::object(); }),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        test::write_text(kept.file(), text);
        kept.restart();
        EXPECT_EQ(kept_tool_fact(tool, "readable_formats"), std::nullopt);
        keep_tool_fact(tool, "readable_formats", "mov");
        kept.restart();
        EXPECT_EQ(kept_tool_fact(tool, "readable_formats"), "mov");
    }
    ::chmod(kept.file().c_str(), 0664);
    kept.restart();
    EXPECT_EQ(kept_tool_fact(tool, "readable_formats"), std::nullopt);
}

// The kept list is taken without running ffprobe, unless it names a container that is refused.
TEST(ReadableFormats, TakesTheKeptListOnlyWhenItRefusesWhatItMust) {
    KeptFacts kept;
    test::FakeTools fine, refusing;
    for (const auto* tools : {&fine, &refusing}) tools->write("ffprobe", "echo 'not run' >&2; exit 1");
    keep_tool_fact(fine / "ffprobe", "readable_formats", "matroska,webm,mov,mp4");
    keep_tool_fact(refusing / "ffprobe", "readable_formats", "mov,hls");
    kept.restart();
    auto formats = readable_formats(*tool_command("ffprobe", fine.dir()));
    ASSERT_TRUE(formats) << formats.error().message;
    EXPECT_EQ(*formats, "matroska,webm,mov,mp4");
    auto asked = readable_formats(*tool_command("ffprobe", refusing.dir()));
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().message, "ffprobe failed: not run\n");

    // A list the tool gave is kept for the next run.
    test::FakeTools listing;
    listing.write("ffprobe", "printf ' --\\n D  mov,mp4  QuickTime\\n D  hls  Apple HLS\\n'");
    ASSERT_TRUE(readable_formats(*tool_command("ffprobe", listing.dir())));
    kept.restart();
    EXPECT_EQ(kept_tool_fact(fs::canonical(listing / "ffprobe"), "readable_formats"), "mov,mp4");
}

// A list kept before an update of the libraries ffprobe loads (same ffprobe file, same boot) that
// lacks a container it reads now is asked again when a source in that container is refused; a
// refusal of a playlist or list stands without asking.
TEST(ReadableFormats, AKeptListThatRefusesWhatTheToolReadsIsAskedAgain) {
    KeptFacts kept;
    test::FakeTools tools;
    tools.write("ffprobe", "echo run >> \"$(dirname \"$0\")/runs\"\n"
                           "printf ' --\\n D  matroska,webm  Matroska\\n D  mov,mp4,m4a,3gp,3g2,mj2  QuickTime\\n'");
    const auto tool = *tool_command("ffprobe", tools.dir());
    const std::string refused_mp4 = "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c8e0] Format not on whitelist 'matroska,webm'\n"
                                    "/proc/self/fd/3: Invalid argument";
    const std::string refused_hls = "[hls @ 0x55d0c8e0] Format not on whitelist 'matroska,webm'";
    const std::string fresh = "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2";
    struct Case {
        const char* name;
        std::string used;
        std::string errors;
        std::optional<std::string> answer;
        const char* runs;
    };
    const Case cases[] = {
        {"a playlist stays refused", "matroska,webm", refused_hls, std::nullopt, ""},
        {"no container refused", "matroska,webm", "/proc/self/fd/3: Invalid data found when processing input",
         std::nullopt, ""},
        {"an MP4 under the kept list", "matroska,webm", refused_mp4, fresh, "run\n"},
        {"asked already", "matroska,webm", refused_mp4, fresh, "run\n"},
        {"the tool says the same", fresh, refused_mp4, std::nullopt, "run\nrun\n"},
    };
    keep_tool_fact(tools / "ffprobe", "readable_formats", "matroska,webm");
    kept.restart();
    ASSERT_EQ(readable_formats(tool).value_or(""), "matroska,webm");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formats_after_refusal(tool, c.used, c.errors), c.answer);
        EXPECT_EQ(test::read_text(tools / "runs"), c.runs);
    }
    EXPECT_EQ(readable_formats(tool).value_or(""), fresh);
    kept.restart();
    EXPECT_EQ(kept_tool_fact(tools / "ffprobe", "readable_formats"), fresh);
}

// The whole road with the real ffprobe: an MP4 refused under the kept list is read after all.
TEST(ReadableFormats, AnMp4IsReadWhateverListWasKept) {
    KeptFacts kept;
    test::TempDir tools{"qrv-tools"};
    fs::create_symlink(test::bin_dir() / "ffprobe", tools / "ffprobe");
    keep_tool_fact(tools / "ffprobe", "readable_formats", "matroska,webm");
    kept.restart();
    const fs::path clip = test::make_clip({.width = 64, .height = 48, .frames = 3});
    auto probe = run_ffprobe(clip, tools.path());
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->frames, 3u);
    kept.restart();
    const auto list = kept_tool_fact(tools / "ffprobe", "readable_formats");
    ASSERT_TRUE(list);
    EXPECT_NE(list->find("mov,mp4"), std::string::npos) << *list;
}

}  // namespace
}  // namespace qrv::media

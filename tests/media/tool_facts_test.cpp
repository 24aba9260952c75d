#include "media/tool_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/json.h"
#include "fake_tool.h"
#include "media/source_file.h"
#include "media/tool_location.h"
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

}  // namespace
}  // namespace qrv::media

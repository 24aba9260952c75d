/*
 * Exercises the two commands that look into a video: one returns thumbnails, the other says what
 * kind of picture it holds. Bad arguments are tried first with a path that needs no file, then
 * generated clips go through the real decoding, and a one-byte file stands for unreadable video.
 */
#include "shell/media_commands.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace qrv::shell {
namespace {
namespace fs = std::filesystem;

TEST(ProbeThumbs, ArgumentsAreCheckedBeforeAnyProbe) {
    struct Case {
        const char* args;
        std::string error;
    };
    // In the last case the path is missing and the count is wrong too; the path is the one
    // reported, so it is checked first.
    const Case cases[] = {
        {R"({"path":"/x.mp4","count":10.5})",
         "invalid args `count` for command `probe_thumbs`: invalid type: floating point `10.5`, expected u64"},
        {R"({"path":"/x.mp4","count":-1})",
         "invalid args `count` for command `probe_thumbs`: invalid value: integer `-1`, expected u64"},
        {R"({"path":"/x.mp4","count":"10"})",
         "invalid args `count` for command `probe_thumbs`: invalid type: string \"10\", expected u64"},
        {R"({"count":"10"})", "invalid args `path` for command `probe_thumbs`: command probe_thumbs missing required key path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto reply = probe_thumbs(Json::parse(c.args));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, c.error);
    }
}

TEST(ProbeThumbs, JpegThumbnailsOfAGeneratedClip) {
    const fs::path clip = test::make_clip({.width = 320, .height = 240, .frames = 30});
    auto reply = probe_thumbs(Json{{"path", clip.string()}, {"count", 10u}});
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->is_array());
    ASSERT_EQ(reply->size(), 10u);
    for (const auto& thumb : *reply) {
        const std::string text = thumb.get<std::string>();
        // Searching backwards from position 0 can only match at the very start, so this says the
        // text is bare base64 without a data URL prefix.
        EXPECT_NE(text.rfind("data:", 0), 0u);
        auto bytes = base64_decode(text);
        ASSERT_TRUE(bytes);
        ASSERT_GE(bytes->size(), 4u);
        // JPEG data begins with FF D8. The cast matters where char is signed, as the byte 0xFF
        // would otherwise compare as -1.
        EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
    }
    auto none = probe_thumbs(Json{{"path", clip.string()}, {"count", 0u}});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Json::array());

    test::TempDir dir;
    test::write_text(dir / "bad.mp4", "x");
    // A count of 0 does not skip the file: a good clip gives an empty array, an unreadable one
    // still fails.
    auto unreadable = probe_thumbs(Json{{"path", (dir / "bad.mp4").string()}, {"count", 0u}});
    ASSERT_FALSE(unreadable);
}

TEST(ProbeContent, ClassifiesWithoutAnInstalledDetector) {
    test::TempDir dir;
    // A fresh data folder holds no detector, so the command has to reach its answer without one.
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    const fs::path flat = test::make_clip({.width = 320, .height = 240, .frames = 30});
    auto reply = probe_content(Json{{"path", flat.string()}});
    ASSERT_TRUE(reply) << reply.error().message;
    // Either word is accepted; the test fixes the set of answers, not the verdict on this clip.
    EXPECT_TRUE(*reply == Json("graphic") || *reply == Json("natural")) << *reply;

    test::write_text(dir / "bad.mp4", "x");
    auto failed = probe_content(Json{{"path", (dir / "bad.mp4").string()}});
    ASSERT_FALSE(failed);
    // The error carries its message alone, with no chain of causes.
    EXPECT_EQ(failed.error().causes.size(), 0u);
}

}  // namespace
}  // namespace qrv::shell

/*
 * Checks that free text such as error messages loses paths, file names, mail addresses and long
 * keys while staying readable. The scrub_text tests first set the home variables, since the result
 * depends on them, and then run a table of input and expected output through expect_all. The
 * helpers path_end, token_trim and is_media_extension are tested directly at the end.
 */
#include "telemetry/scrub.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace qrv::telemetry {
namespace {

using test::ScopedEnv;

struct Case { const char* in; const char* out; };

// The default limit of 300 is longer than any table entry, so truncation never hides a scrubbing
// difference.
void expect_all(const Case* begin, const Case* end, std::size_t limit = 300) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->in);
        EXPECT_EQ(scrub_text(c->in, limit), c->out);
    }
}

TEST(ScrubText, LinuxHomeAndPaths) {
    ScopedEnv home("HOME", "/home/alice");
    ScopedEnv profile("USERPROFILE", nullptr);
    // The home folder is replaced only as a whole path component: "/home/alicex" must not turn
    // into "~x". A single level such as /tmp stays readable. Library headers keep a short tail
    // without the install location, so the source line in a message remains useful.
    const Case cases[] = {
        {"open /home/alice/Videos/clip.mp4 failed", "open <path> failed"},
        {"cannot read /home/alice", "cannot read ~"},
        {"/home/alice2/x is another user", "<path>"},
        {"in /home/alicex", "in <path>"},
        {"~/My Videos/holiday clip.mov: No such file", "<path>: No such file"},
        {"saved to /tmp/out/file.mkv, done", "saved to <path>, done"},
        {"one level /tmp only", "one level /tmp only"},
        {"see https://user:pw@example.com:8443/a/b?q=1#f now", "see https://example.com:8443 now"},
        {"(https://example.com/a/b)", "(https://example.com/a/b)"},
        {"header /usr/include/c++/12/bits/stl_vector.h:1123", "header c++/bits/stl_vector.h:1123"},
        {"dep /work/build/_deps/json-src/include/json.hpp", "dep include/json.hpp"},
        {"asset http://127.0.0.1:4123/tok/home/alice/a.mp4 gone", "asset <path> gone"},
        {"file:///home/alice/a b/c.txt", "<path>"},
    };
    expect_all(std::begin(cases), std::end(cases));
}

TEST(ScrubText, WindowsProfileAndPaths) {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", "C:\\Users\\Alice");
    // Paths with spaces are the hard part. "D:\My Videos\Summer Trip\clip one.mov and more words"
    // must be consumed up to the extension and leave the words after it. A comma or a colon
    // followed by a space also ends the path.
    const Case cases[] = {
        {"failed C:\\Users\\Alice\\Videos\\a.mp4", "failed <path>"},
        {"C:\\Users\\Alicia\\x", "<path>"},
        {"user C:\\Users\\Alicia stays", "user <path>"},
        {"open D:\\My Videos\\Summer Trip\\clip one.mov and more words", "open <path> and more words"},
        {"open D:\\My Videos\\clip.mov, then", "open <path>, then"},
        {"open D:\\My Videos\\clip.mov: denied", "open <path>: denied"},
    };
    expect_all(std::begin(cases), std::end(cases));
}

TEST(ScrubText, WordsQuotesAndTokens) {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", nullptr);
    // The key cases mark the rule's edges: 24 characters with a digit are redacted, 23 with a
    // digit stay, and 24 letters without a digit stay. Double quotes hide any name with a slash or
    // dot, while single quotes need a known extension such as .mkv.
    const Case cases[] = {
        {"mail bob@example.com now", "mail <email> now"},
        {"bob@.example stays", "bob@.example stays"},
        {"@example.com stays", "@example.com stays"},
        {"read CLIP.MP4), then", "read <file> then"},
        {"read CLIP.MP4)", "read <file>"},
        {"only .mp4 here", "only .mp4 here"},
        {"open \"a/b\" now", "open \"<file>\" now"},
        {"open \"my clip.final\" now", "open \"<file>\" now"},
        {"open 'my clip.final' now", "open 'my clip.final' now"},
        {"open 'clip.mkv' now", "open '<file>' now"},
        {"key abcdefghijklmnopqrstuvw1 end", "key <redacted> end"},
        {"key abcdefghijklmnopqrstuv1 end", "key abcdefghijklmnopqrstuv1 end"},
        {"key abcdefghijklmnopqrstuvwx end", "key abcdefghijklmnopqrstuvwx end"},
        {"(abcdefghijklmnopqrstuvw1).", "(<redacted>)."},
        {"  line one\n\tline   two  ", "line one line two"},
        {"   ", ""},
    };
    expect_all(std::begin(cases), std::end(cases));
}

TEST(ScrubText, CutsToLimit) {
    ScopedEnv home("HOME", nullptr);
    // Four letters plus the ellipsis make up the limit of 5.
    EXPECT_EQ(scrub_text("abcdef ghij", 5), "abcd\u2026");
}

TEST(PathEnd, EndsAndSeparators) {
    // The field end is the index just past the path, and two tells whether it holds at least two
    // separators. "/a, b" ends at 2 with one separator, "/a/b.txt more" at 8 with two.
    struct PCase { const char32_t* text; std::size_t end; bool two; };
    const PCase cases[] = {
        {U"/a/b c", 6, true},
        {U"/a/b.txt more", 8, true},
        {U"/a, b", 2, false},
        {U"C:\\x: y", 4, false},
        {U"/a/b (x)", 4, true},
        {U"/a/b\"", 4, true},
    };
    for (const auto& c : cases) {
        auto [end, two] = path_end(c.text, 0);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(two, c.two);
    }
}

TEST(TokenTrim, StripsOutsideTokenSet) {
    // Only the ends are trimmed, so the symbols + / = _ - survive while brackets and dots go.
    EXPECT_EQ(token_trim("(abc+/=_-)."), "abc+/=_-");
    EXPECT_EQ(token_trim("..."), "");
    // Case and trailing punctuation are ignored, but a name is required before the dot, so ".mp4"
    // alone does not count.
    EXPECT_TRUE(is_media_extension("A.JSON;"));
    EXPECT_FALSE(is_media_extension(".mp4"));
    EXPECT_FALSE(is_media_extension("clip"));
}

}  // namespace
}  // namespace qrv::telemetry

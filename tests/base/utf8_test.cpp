#include "base/utf8.h"

#include <gtest/gtest.h>

namespace qrv {
namespace {

TEST(IsValidUtf8, Table) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},          {"de_DE.UTF-8", true},     {"Vidéos", true},          {"日本語", true},
        {"\xF0\x9F\x8E\xAC", true},                     {"\xFF", false},           {"\xC3", false},
        {"\xC0\xAF", false},  // overlong "/"
        {"\xED\xA0\x80", false},                        // a surrogate
        {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
        {"\xE2\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

// Each byte that starts no valid sequence is one U+FFFD, for the check, the decoder and the repair alike.
TEST(LossyUtf8, EachInvalidByteBecomesOneReplacement) {
    struct Case {
        std::string_view text;
        std::u32string chars;
    };
    const Case cases[] = {
        {"abc", U"abc"},
        {"Vid\xC3\xA9os", U"Vid\u00E9os"},
        {"\xF0\x9F\x8E\xAC!", U"\U0001F3AC!"},
        {"a\xFF" "b", U"a\uFFFDb"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},          // overlong: both bytes
        {"\xE2\x82", U"\uFFFD\uFFFD"},          // cut short
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\x80x", U"\uFFFDx"},                   // a lone continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(decode_utf8(c.text), c.chars);
        EXPECT_EQ(lossy_utf8(c.text), encode_utf8(c.chars));
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.text)));
        EXPECT_EQ(lossy_utf8(c.text) == c.text, is_valid_utf8(c.text));
    }
}

TEST(TrimUnicodeSpace, BothEndsOnlyAndNeverPastAnInvalidByte) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\u00A0\u3000a b\u2029\u0085", "a b"},
        {"\u1680\u2000\u200A\u202F\u205F\u2028x", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {"\xC2 x \xA0", "\xC2 x \xA0"},      // a cut sequence at either end stays
        {" \xFF ", "\xFF"},
        {"\u00E9\u00A0", "\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
    }
    EXPECT_TRUE(is_unicode_space(U'\u0085'));
    EXPECT_FALSE(is_unicode_space(U'\uFEFF'));
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
    struct Case {
        std::string_view text;
        std::size_t max_bytes;
        std::string_view prefix;
    };
    const Case cases[] = {
        {"clip", 10, "clip"},
        {"clip", 4, "clip"},
        {"clip", 2, "cl"},
        {"a\u00E9b", 2, "a"},          // the two-byte é would be cut
        {"a\u00E9b", 3, "a\u00E9"},
        {"\u65E5\u672C", 5, "\u65E5"},  // three-byte characters
        {"\U0001F600x", 3, ""},
        {"", 0, ""},
        {"x", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.max_bytes));
        EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix);
    }
}

}  // namespace
}  // namespace qrv

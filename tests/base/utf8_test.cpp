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

}  // namespace
}  // namespace qrv

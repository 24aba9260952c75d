/*
 * Checks how text is cut into lines at LF, with at most one CR removed before it.
 */
#include "base/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrv {
namespace {

TEST(SplitLines, EndsOfLine) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    // A newline ends a line and does not start another, so "a\nb\n" gives two lines and "\n\nx"
    // three.
    const Case cases[] = {
        {"empty", "", {}},
        {"no newline", "a", {"a"}},
        {"final newline starts nothing", "a\nb\n", {"a", "b"}},
        {"CR before LF dropped", "a\r\nb\r\n", {"a", "b"}},
        {"only one CR dropped", "a\r\r\n", {"a\r"}},
        {"a lone CR stays", "a\rb\n", {"a\rb"}},
        {"blank lines kept", "\n\nx", {"", "", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_lines(c.text), c.lines);
    }
}

}  // namespace
}  // namespace qrv

// What a Range field asks of a file, without a server.
#include "desktop/byte_range.h"

#include <gtest/gtest.h>

namespace qrv::desktop {
namespace {

using Kind = RangeAnswer::Kind;

TEST(AnswerRange, OneRangeIsASpanWhatCannotBeServedIsUnsatisfiable) {
    struct Case {
        // nullopt means that the request has no Range field. That asks for the whole file, while a
        // field that is present but empty is unsatisfiable.
        std::optional<std::string> field;
        std::uint64_t size;
        Kind kind;
        // Offset of the first byte to send and the number of bytes; both are 0 unless the kind is
        // Span.
        std::uint64_t first;
        std::uint64_t count;
    };
    // Both ends of a range are inclusive, so 5-9 is 9 - 5 + 1 = 5 bytes. In a file of 20 the last
    // byte is 19: "15-" gives 5 bytes, "-3" starts at 20 - 3 = 17, and "5-999" is cut to 5-19, 15
    // bytes. A start of 20 is already past the end, and an empty file has no byte to start at. The
    // twenty-digit start exceeds 64 bits and must be refused, not wrapped into a valid offset.
    const Case cases[] = {
        {std::nullopt, 20, Kind::Whole, 0, 0},
        {"bytes=5-9", 20, Kind::Span, 5, 5},
        {"bytes=15-", 20, Kind::Span, 15, 5},
        {"bytes=-3", 20, Kind::Span, 17, 3},
        {"bytes=-50", 20, Kind::Span, 0, 20},
        {"bytes=5-999", 20, Kind::Span, 5, 15},
        {"bytes=19-19", 20, Kind::Span, 19, 1},
        {"bytes= 5-9\t", 20, Kind::Span, 5, 5},
        {"BYTES=5-9", 20, Kind::Span, 5, 5},
        {"bytes=20-", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=25-30", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
        // What does not parse cannot be served either.
        {"bytes=abc", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=5-2", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=-", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=5", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=+5-9", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=x-9", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-1,x", 20, Kind::Unsatisfiable, 0, 0},
        {"items=0-1", 20, Kind::Unsatisfiable, 0, 0},
        {"", 20, Kind::Unsatisfiable, 0, 0},
        {"bytes=99999999999999999999-", 20, Kind::Unsatisfiable, 0, 0},
        // Several ranges: the whole file, as HTTP allows.
        {"bytes=0-1,5-6", 20, Kind::Whole, 0, 0},
        {"bytes=0-0,-1", 20, Kind::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        // The placeholder keeps an absent field apart from an empty one in the trace.
        SCOPED_TRACE(c.field.value_or("(none)") + " of " + std::to_string(c.size));
        const RangeAnswer answer = answer_range(c.field, c.size);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.first, c.first);
        // For Whole the count is 0 even though the file has bytes, so a caller must take the
        // length from the file's size.
        EXPECT_EQ(answer.count, c.count);
    }
}

}  // namespace
}  // namespace qrv::desktop

/*
 * Table tests for version comparison, feed time parsing and the snooze date text. Version text is
 * read leniently, with unreadable pieces counting as 0, while feed times with missing or
 * unreadable pieces give no value. The snooze test feeds its output back through the feed time
 * parser, so the two formats must stay compatible.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace qrv::update {
namespace {

// The flag is true only when `a` is strictly newer. Parts compare as numbers, so 10 beats 9, and
// missing parts count as 0, so 1.2 and 1.2.0 are equal whichever comes first.
TEST(VersionNewer, Table) {
    struct Case {
        std::string_view a, b;
        bool newer;
    };
    const Case cases[] = {
        {"v1.10.0", "1.9.9", true},
        {"1.10.0", "1.9.3", true},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.x", "1.2", false},
        {"1.3.0-beta", "1.3", false},
        {"1.3.1-beta", "1.3", false},  // the piece 1-beta counts 0
        {"0.3.0", "0.2.9", true},
        {"vv0.3.0", "0.2.9", true},
        {"V1.0", "0.9", false},  // uppercase V leaves the first part unreadable: 0.0 against 0.9
        {"0.2.0", "0.2.0", false},
        {"", "0", false},
        {"1..2", "1.0.1", true},
        {" 2 . +1", "2.0", true},
        {"+", "0", false},
        {"18446744073709551615", "18446744073709551614", true},
        {"18446744073709551616", "1", false},  // past 64 bits counts 0
        {"0.2.1", "0.3.0", false},
        // Unicode white space around a piece is trimmed like ASCII spaces.
        {"1.\u00A03\u3000", "1.2", true},
        {"\u20281\u2003.\u202F+3", "1.2", true},
        {"1.3\u200B", "1.2", false},  // a zero-width space is no white space: the piece counts 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        EXPECT_EQ(version_newer(c.a, c.b), c.newer);
    }
}

// An empty piece keeps its place as 0, and even empty text gives one part. In "v0-beta.4" the
// piece 0-beta is unreadable and becomes 0, but the 4 after it still counts.
TEST(VersionParts, PiecesAndDefaults) {
    EXPECT_EQ(version_parts("1..2"), (std::vector<std::uint64_t>{1, 0, 2}));
    EXPECT_EQ(version_parts(""), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(version_parts("v0-beta.4"), (std::vector<std::uint64_t>{0, 4}));
    EXPECT_EQ(version_parts("1.-2"), (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(version_parts("\u00852\t.\u16803\u0085"), (std::vector<std::uint64_t>{2, 3}));
}

TEST(FeedTimeToUnix, Table) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> unix;
    };
    // Fields are not range-checked but carried over: day 0 is the day before the 1st, hour 24 is
    // the next midnight, and second -1 is one second earlier. Surplus pieces after the third are
    // ignored, as are repeated trailing Zs. Unlike in versions, spaces are not trimmed, and a year
    // too large for the result gives no value.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-22T00:00:00Z", 1797897600},
        {"2999-01-01T00:00:00Z", 32472144000},
        {"2025-03-01T12:30:15", 1740832215},
        {"2025-03-01T12:30:15ZZZ", 1740832215},
        {"2025-03-01", std::nullopt},
        {"2025-03-01T12:30", std::nullopt},
        {"2025-03-01T12:30:15.5Z", std::nullopt},
        {"2025-03-01T12:30:15:99", 1740832215},
        {"2025-03-01-07T12:30:15", 1740832215},
        {"2025-3-1T1:2:3", 1740790923},
        {"1969-12-31T23:59:59Z", -1},
        {"-0001-03-01T00:00:00Z", std::nullopt},  // split at "-": the year piece is empty
        {"0000-03-01T00:00:00Z", -62162035200},
        {"+2025-03-01T00:00:00Z", 1740787200},
        {"2025-13-01T00:00:00Z", 1767225600},  // month 13 runs on into the next year
        {"2025-03-00T00:00:00Z", 1740700800},
        {"2025-03-01T24:00:00Z", 1740873600},
        {"2025-03-01T00:00:-1Z", 1740787199},
        {"2025-03-01 T00:00:00Z", std::nullopt},
        {"2025-03-01T 00:00:00Z", std::nullopt},
        {"", std::nullopt},
        {"T::", std::nullopt},
        {"9223372036854775807-01-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(feed_time_to_unix(c.text), c.unix);
    }
}

TEST(SnoozeUntilText, Table) {
    struct Case {
        std::int64_t now;
        std::int64_t days;
        std::string_view text;
    };
    // 2026-12-22 minus 7 days plus 23:59, so one minute before midnight. Adding days and then
    // dropping the time of day must give the 16th for one day, not the 17th.
    constexpr std::int64_t k20261215_2359 = 1797897600 - 7 * 86400 + 23 * 3600 + 59 * 60;
    // Zero or negative days give a date 36500 days ahead. A clock of -100 gives the same day as 0,
    // where rounding down would give 1970-01-01.
    const Case cases[] = {
        {k20261215_2359, 7, "2026-12-22T00:00:00Z"},
        {k20261215_2359, 1, "2026-12-16T00:00:00Z"},
        {k20261215_2359, 0, "2126-11-21T00:00:00Z"},
        {k20261215_2359, -5, "2126-11-21T00:00:00Z"},
        {0, 1, "1970-01-02T00:00:00Z"},
        {-100, 1, "1970-01-02T00:00:00Z"},
        {0, 2932896, "9999-12-31T00:00:00Z"},
        {0, 2932897, "10000-01-01T00:00:00Z"},
        {0, 35804721, "99999-12-31T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto text = snooze_until_text(c.now, c.days);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(*text, c.text);
        // The text must parse back and fall exactly on a UTC midnight, five-digit years included.
        EXPECT_EQ(feed_time_to_unix(*text).value() % 86400, 0);
    }
    // One day past 99999-12-31 is refused, and the extreme inputs must fail cleanly instead of
    // overflowing.
    EXPECT_FALSE(snooze_until_text(0, 35804722));
    EXPECT_FALSE(snooze_until_text(0, INT64_MAX));
    EXPECT_FALSE(snooze_until_text(INT64_MAX, 1));
}

}  // namespace
}  // namespace qrv::update

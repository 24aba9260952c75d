/*
 * Compares version texts as lists of numbers and converts between calendar dates and day counts.
 * Versions and feed times are both cut up by split and read by strict number readers, but failure
 * differs: a bad version piece counts 0, while a bad time field refuses the whole text. Feed times
 * go from date to days and snooze dates from days to date, both with years that start in March.
 */
#include "update/version.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "base/utf8.h"

namespace qrv::update {
namespace {

// from_chars takes no plus sign, so one is removed by hand; a second sign, as in "++5", gives 0.
// The end check turns half-read pieces such as "3-beta" into 0 rather than 3.
std::uint64_t version_piece(std::string_view piece) {
    piece = trim_unicode_space(piece);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t value = 0;
    if (piece.empty() || piece.front() == '+' || piece.front() == '-') return 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
    return value;
}

// Yields one piece more than there are separators, so "1..2" gives three and empty text gives one
// empty piece. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::int64_t> read_i64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over refuses the field, so "00.5" or a zone offset as in "00+02" makes the whole
    // time unreadable.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // Division in C++ rounds toward zero: -1 / 146097 is 0 with remainder -1, and the signs
    // differ, so the result becomes -1.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 by the era formula, in 128 bits so that unchecked fields cannot overflow.
__int128 days_from_civil(__int128 year, __int128 month, __int128 day) {
    // Counting January and February to the year before puts the leap day last. 1970-01-01 becomes
    // year 1969, era 4, yoe 369 and doy 306, which sums to 719468 and so gives day 0.
    const __int128 y = month < 3 ? year - 1 : year;
    const __int128 era = (y >= 0 ? y : y - 399) / 400;
    const __int128 yoe = y - era * 400;
    const __int128 mp = month > 2 ? month - 3 : month + 9;
    const __int128 doy = (153 * mp + 2) / 5 + day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365; the last term keeps day 146096, the end of a
    // 400-year era, in year 399 instead of 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    std::vector<std::uint64_t> parts;
    for (auto piece : split(version, '.')) parts.push_back(version_piece(piece));
    return parts;
}

bool version_newer(std::string_view a, std::string_view b) {
    const auto pa = version_parts(a);
    const auto pb = version_parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::uint64_t x = i < pa.size() ? pa[i] : 0;
        const std::uint64_t y = i < pb.size() ? pb[i] : 0;
        // Numbers, not text, are compared: "v1.10" beats "1.9" since 10 > 9, while "1.2" and
        // "1.2.0" are equal and neither is newer.
        if (x != y) return x > y;
    }
    return false;
}

std::optional<std::int64_t> feed_time_to_unix(std::string_view text) {
    while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    const auto t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    const auto date = split(text.substr(0, t), '-');
    const auto time = split(text.substr(t + 1), ':');
    if (date.size() < 3 || time.size() < 3) return std::nullopt;
    std::int64_t fields[6];
    const std::string_view pieces[6] = {date[0], date[1], date[2], time[0], time[1], time[2]};
    for (int i = 0; i < 6; ++i) {
        auto value = read_i64(pieces[i]);
        if (!value) return std::nullopt;
        fields[i] = *value;
    }
    const __int128 days = days_from_civil(fields[0], fields[1], fields[2]);
    const __int128 seconds = days * 86400 + __int128{fields[3]} * 3600 + __int128{fields[4]} * 60 + fields[5];
    if (seconds > INT64_MAX || seconds < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

Result<std::string> snooze_until_text(std::int64_t now_unix, std::int64_t days) {
    const std::int64_t today = now_unix < 0 ? 0 : now_unix / 86400;
    const std::int64_t ahead = days >= 1 ? days : 36500;
    // Year 99999 ends about 3.65e7 days after 1970: anything later is refused before it can overflow.
    constexpr std::int64_t kLastDay = 35804721;  // 99999-12-31
    // The sum today + ahead could overflow for a huge days value, so the limit is reduced instead.
    // With now_unix 90000 and days 1, today is 1 and the text is 1970-01-03T00:00:00Z.
    if (ahead > kLastDay - today) return make_error(ErrorCode::Invalid, "snooze date out of range");
    const CivilDate date = civil_from_days(today + ahead);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT00:00:00Z", static_cast<long long>(date.year), date.month,
                  date.day);
    return std::string(text);
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace qrv::update

/*
 * Reads doubles from text, writes them in fixed notation and narrows them to unsigned integers.
 */
#include "base/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qrv {

std::optional<double> parse_float(std::string_view text) {
    // from_chars takes no leading "+"; a second sign after it is still refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "1.5x" gives nothing. This can be tested before ec, since
    // from_chars points past the number even when it is out of range.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Like strtod: overflow reads as infinity, underflow as zero, with the sign kept.
        const bool negative = text.front() == '-';
        const bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                          text[text.find_first_of("eE") + 1] == '-';
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

std::uint64_t saturating_u64(double value) noexcept {
    if (std::isnan(value) || value <= 0) return 0;
    // The bound is 2^64, the first double above the u64 range; casting it or anything larger would
    // be undefined behaviour.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::string format_fixed(double value, int digits) {
    // The largest double has 309 digits before the point, so with sign, point and terminator up to
    // 200 decimals fit; snprintf cuts off anything longer.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

}  // namespace qrv

/*
 * Turns frame numbers into cut instants by one path: a rate text is parsed into an exact fraction,
 * frame_span joins it with the probe's start times, and instant_us does the arithmetic that
 * frame_instant and starts_after_file_start both rely on. Working from the fraction each time, not
 * adding up frame durations, keeps rounding errors from accumulating. Nothing is shared between
 * calls.
 */
#include "media/frame_span.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "media/video_probe.h"

namespace qrv::media {
namespace {

// The number must fill the whole text: "30 ", "+30", "0" and a value beyond 64 bits all give
// nothing.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// Microseconds from the file's start to frame `frame` (or half a frame before it), rounded to the
// nearest and held within 0 .. 2^62: long double is exact here for any real clip, and a hostile
// count or rate only saturates.
std::int64_t instant_us(const FrameSpan& span, std::uint64_t frame, bool half_before, bool own_clock = false) {
    // Counting in half frames keeps both cases in one formula. Frame 45 at 30000/1001 is 90
    // halves, 1501500 us; half a frame earlier is 89 halves, 1484817 us.
    const long double halves = 2.0L * static_cast<long double>(frame) - (half_before ? 1.0L : 0.0L);
    const long double us = std::roundl(halves * static_cast<long double>(span.rate.den) * 1e6L /
                                       (2.0L * static_cast<long double>(span.rate.num))) +
                           static_cast<long double>(span.offset_us) +
                           (own_clock ? static_cast<long double>(span.file_start_us) : 0.0L);
    constexpr long double kMax = static_cast<long double>(std::int64_t{1} << 62);
    // Half a frame before frame 0 is negative without an offset and becomes 0; the negated test
    // also catches a NaN.
    if (!(us > 0)) return 0;
    return us >= kMax ? std::int64_t{1} << 62 : static_cast<std::int64_t>(us);
}

}  // namespace

std::optional<ExactRate> read_rate(std::string_view text) noexcept {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto num = whole_number(text.substr(0, slash));
    const auto den = whole_number(text.substr(slash + 1));
    if (!num || !den) return std::nullopt;
    return ExactRate{*num, *den};
}

ExactRate exact_rate(std::string_view text) noexcept { return read_rate(text).value_or(ExactRate{}); }

std::string rate_text(ExactRate rate) { return std::to_string(rate.num) + "/" + std::to_string(rate.den); }

FrameSpan frame_span(const VideoProbe& probe, std::uint64_t first, std::optional<std::uint64_t> end) {
    FrameSpan span;
    span.first = first;
    span.end = end;
    span.rate = exact_rate(probe.r_frame_rate);
    const auto us = [](double seconds) {
        const double value = std::round(seconds * 1e6);
        // A start that is negative, not finite or at least 1e15 us counts as 0; the range test
        // must precede the cast.
        return std::isfinite(value) && value > 0 && value < 1e15 ? static_cast<std::int64_t>(value) : 0;
    };
    span.offset_us = us(probe.start_secs);
    span.file_start_us = us(probe.file_start_secs);
    return span;
}

std::string frame_instant(const FrameSpan& span, std::uint64_t frame, bool half_before, bool own_clock) {
    const std::int64_t us = instant_us(span, frame, half_before, own_clock);
    const auto whole = static_cast<unsigned long long>(us / 1'000'000);
    const auto part = static_cast<unsigned long long>(us % 1'000'000);
    char text[48];
    // The fraction is padded to six digits, otherwise 1000005 us would read as "1.5" and not
    // "1.000005".
    std::snprintf(text, sizeof text, "%llu.%06llu", whole, part);
    return text;
}

bool starts_after_file_start(const FrameSpan& span, std::uint64_t frame) noexcept {
    return instant_us(span, frame, false) > 0;
}

}  // namespace qrv::media

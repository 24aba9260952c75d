/*
 * Turns the text of an HTTP Range field and a size in bytes into an answer: a single span,
 * unsatisfiable, or the default answer. The whole list is parsed before the size is looked at, so
 * one malformed part refuses the field even if the other parts are good.
 */
#include "desktop/byte_range.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace qrv::desktop {
namespace {

// A decimal number of digits only; none when empty, not digits or too large.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    // Refuses signs, spaces and empty text up front; what is left for from_chars to report is a
    // number beyond 64 bits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeAnswer answer_range(const std::optional<std::string>& field, std::uint64_t size) {
    using Kind = RangeAnswer::Kind;
    if (!field) return {};
    constexpr std::string_view kUnit = "bytes=";
    std::string_view set(*field);
    // Strictly longer, so "bytes=" with nothing after it is refused, and the comparison cannot run
    // past the end of a short field. Letter case is ignored: "Bytes=0-1" passes.
    const bool unit = set.size() > kUnit.size() &&
                      std::equal(kUnit.begin(), kUnit.end(), set.begin(), [](char a, char b) {
                          return a == std::tolower(static_cast<unsigned char>(b));
                      });
    if (!unit) return {Kind::Unsatisfiable};
    set.remove_prefix(kUnit.size());
    std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> ranges;
    for (;;) {
        const auto comma = set.find(',');
        std::string_view range = set.substr(0, comma);
        while (!range.empty() && (range.front() == ' ' || range.front() == '\t')) range.remove_prefix(1);
        while (!range.empty() && (range.back() == ' ' || range.back() == '\t')) range.remove_suffix(1);
        const auto dash = range.find('-');
        if (dash == std::string_view::npos) return {Kind::Unsatisfiable};
        const auto first = decimal(range.substr(0, dash));
        const auto last = decimal(range.substr(dash + 1));
        // Only "-N" is a suffix: "x-9" is no range at all, not the last 9 bytes.
        const bool well_formed = first ? (dash + 1 == range.size() || (last && *last >= *first))
                                       : dash == 0 && last.has_value();
        // "5-" and "5-9" pass; "5-3" and "5-x" do not.
        if (!well_formed) return {Kind::Unsatisfiable};
        ranges.emplace_back(first, last);
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    // Several well-formed ranges get the same default answer as no field at all.
    if (ranges.size() > 1) return {};
    const auto [first, last] = ranges.front();
    if (size == 0) return {Kind::Unsatisfiable};
    if (!first) {  // the last `last` bytes
        if (*last == 0) return {Kind::Unsatisfiable};
        // "-500" of a 200-byte file gives offset 0 and count 200.
        const std::uint64_t count = std::min(*last, size);
        return {Kind::Span, size - count, count};
    }
    if (*first >= size) return {Kind::Unsatisfiable};
    // The last position is inclusive and capped at the end: for size 100, "90-" and "90-500" both
    // give offset 90 and count 10. Size 0 has returned above, so size - 1 cannot wrap.
    const std::uint64_t end = !last || *last >= size ? size - 1 : *last;
    return {Kind::Span, *first, end - *first + 1};
}

}  // namespace qrv::desktop

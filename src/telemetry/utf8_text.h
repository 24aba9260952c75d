#pragma once
// Character-level views of UTF-8 text for the scrubber and the length limits. Invalid bytes
// read as U+FFFD.

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qrv::telemetry {

using qrv::append_utf8;
using qrv::decode_utf8;
using qrv::encode_utf8;
using qrv::is_unicode_space;
using qrv::trim_unicode_space;

// Unicode alphabetic or numeric (ASCII fast path; other characters through the C.UTF-8 locale).
[[nodiscard]] bool is_unicode_alnum(char32_t c) noexcept;
[[nodiscard]] inline bool is_ascii_alnum(char32_t c) noexcept {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}
[[nodiscard]] inline bool is_ascii_alpha(char32_t c) noexcept {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
[[nodiscard]] inline bool is_ascii_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

// Only A-Z lowered.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace qrv::telemetry

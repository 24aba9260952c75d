#pragma once
// UTF-8 text: the strict check, decoding to characters (each invalid byte reads as U+FFFD), encoding,
// and the lossy repair built on both. Strict: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace qrv {

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

[[nodiscard]] std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::string encode_utf8(std::u32string_view chars);

// Each byte that does not start a valid sequence becomes U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

// Unicode White_Space: the ASCII spaces and controls, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_unicode_space(char32_t c) noexcept;
// `text` without Unicode white space at either end; an invalid byte counts as no space.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text) noexcept;

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a character: a
// cut never falls before a continuation byte. The whole text when it fits.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace qrv

#pragma once
// UTF-8 text: the strict check, decoding to characters (each invalid byte reads as U+FFFD), encoding,
// and the lossy repair built on both. Strict: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <string>
#include <string_view>

namespace qrv {

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

[[nodiscard]] std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::string encode_utf8(std::u32string_view chars);

// Each byte that does not start a valid sequence becomes U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

}  // namespace qrv

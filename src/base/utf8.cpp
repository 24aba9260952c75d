/*
 * Checks, decodes, encodes and trims UTF-8. The strict readers share sequence_at, which judges one
 * sequence and returns 0 for a bad one; the caller decides what follows: the check fails, the
 * decoder puts in U+FFFD, trimming stops. utf8_prefix looks just at byte patterns, so it works on
 * invalid text too.
 */
#include "base/utf8.h"

#include <cstdint>

namespace qrv {

namespace {
// The length of the valid sequence at text[i] and its character, or 0 when none starts there.
std::size_t sequence_at(std::string_view text, std::size_t i, char32_t& out) noexcept {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could start only overlong forms, and F5 or above only values past U+10FFFF, so
    // they are refused along with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // A continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min catches overlong forms that the lead byte let through, such as E0 80 80 for zero.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}
}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = sequence_at(text, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = sequence_at(text, i, c);
        out.push_back(len == 0 ? char32_t{0xFFFD} : c);
        // A failed sequence skips one byte, not its claimed length, so no valid character after it
        // is lost: E2 82 41 gives U+FFFD twice, then "A".
        i += len == 0 ? 1 : len;
    }
    return out;
}

// Encodes c without checking it, so a surrogate passed in would come out as bytes that sequence_at
// refuses. U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six, 0x29, into the
// next.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

std::string lossy_utf8(std::string_view text) { return encode_utf8(decode_utf8(text)); }

bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
    char32_t c = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = sequence_at(text, begin, c);
        if (len == 0 || !is_unicode_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes before the end.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // The length must match exactly, or a stray continuation byte after a space would be
        // trimmed along with it.
        if (sequence_at(text, start, c) != end - start || !is_unicode_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
    if (text.size() <= max_bytes) return text;
    // text[keep] is the first byte dropped, and it exists because the text is longer than
    // max_bytes. For 61 C3 A9 cut at 2, it is A9, so keep falls to 1 and just "a" remains.
    std::size_t keep = max_bytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

}  // namespace qrv

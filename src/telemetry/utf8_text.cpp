#include "telemetry/utf8_text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qrv::telemetry {

bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {
locale_t utf8_locale() noexcept {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}
}  // namespace

bool is_unicode_alnum(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_alnum(c);
    if (c == 0xFFFD) return false;
    locale_t loc = utf8_locale();
    if (loc == static_cast<locale_t>(nullptr)) return !is_unicode_space(c);
    return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Decode only at the ends: find first/last non-space characters by byte offsets.
    std::size_t begin = 0;
    std::size_t end = text.size();
    auto char_at = [&](std::size_t pos, std::size_t& len) -> char32_t {
        const auto b0 = static_cast<unsigned char>(text[pos]);
        len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        if (pos + len > text.size()) { len = 1; return 0xFFFD; }
        auto cp = decode_utf8(text.substr(pos, len));
        if (cp.size() != 1) { len = 1; return 0xFFFD; }
        return cp[0];
    };
    while (begin < end) {
        std::size_t len = 1;
        if (!is_unicode_space(char_at(begin, len))) break;
        begin += len;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 1;
        char32_t c = char_at(start, len);
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace qrv::telemetry

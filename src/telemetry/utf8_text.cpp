/*
 * Classifies code points as alphanumeric through a locale object of its own, so the process's
 * locale plays no part.
 */
#include "telemetry/utf8_text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qrv::telemetry {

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
    // Without that locale, every non-ASCII character but a space or U+FFFD counts as alphanumeric,
    // an em dash included.
    if (loc == static_cast<locale_t>(nullptr)) return !is_unicode_space(c);
    return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace qrv::telemetry

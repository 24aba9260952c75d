#include "platform/ui_locale.h"

#include <cstdlib>
#include <string_view>

namespace qrv::platform {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool is_neutral_locale(std::string_view tag) {
    const auto end = tag.find_first_of(".@");
    const std::string_view name = tag.substr(0, end);
    return name == "C" || name == "POSIX";
}

bool usable(std::string_view tag) { return !tag.empty() && !is_neutral_locale(tag) && is_valid_utf8(tag); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::vector<std::string> ui_languages_from(const LocaleEnvironment& environment) {
    std::vector<std::string> tags;
    if (environment.language) {
        std::string_view rest = *environment.language;
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (usable(entry)) tags.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto* value : {&environment.lc_all, &environment.lc_messages, &environment.lang}) {
        if (!*value || (*value)->empty()) continue;
        if (usable(**value)) tags.push_back(**value);
        break;  // the first non-empty one is the locale in force
    }
    return tags;
}

std::vector<std::string> preferred_ui_languages() {
    return ui_languages_from({env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG")});
}

}  // namespace qrv::platform

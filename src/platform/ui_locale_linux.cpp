/*
 * Works out which languages the user wants for messages from the locale environment variables.
 * preferred_ui_languages() takes a snapshot of four variables and hands it to ui_languages_from(),
 * which holds the ordering rules and never touches the environment itself. Entries that name no
 * real language are filtered out on the way. The result may be empty, and it may hold the same tag
 * twice when LANGUAGE repeats the locale in force.
 */
#include "platform/ui_locale.h"

#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

namespace qrv::platform {
namespace {

std::optional<std::string> env(const char* name) {
    // The value is copied because a later change to the environment may invalidate the pointer
    // from getenv. An unset variable stays distinct from an empty one.
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool is_neutral_locale(std::string_view tag) {
    // Cuts off the codeset and modifier: "C.UTF-8" has its dot at index 1 and leaves "C". With
    // neither present, end is npos and substr takes the whole tag.
    const auto end = tag.find_first_of(".@");
    const std::string_view name = tag.substr(0, end);
    return name == "C" || name == "POSIX";
}

bool usable(std::string_view tag) { return !tag.empty() && !is_neutral_locale(tag) && is_valid_utf8(tag); }

}  // namespace


std::vector<std::string> ui_languages_from(const LocaleEnvironment& environment) {
    std::vector<std::string> tags;
    if (environment.language) {
        std::string_view rest = *environment.language;
        // The last entry has no colon after it, so the exit test comes after the entry is handled.
        // "de::C:fr" splits into "de", "", "C" and "fr", of which "de" and "fr" are kept. A
        // trailing colon only adds an empty entry, which is dropped.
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
        // The search stops even when this value is unusable. With LC_ALL=C and LANG=de_DE.UTF-8,
        // LC_ALL is in force, so German is not added from LANG.
        if (usable(**value)) tags.push_back(**value);
        break;  // the first non-empty one is the locale in force
    }
    return tags;
}

std::vector<std::string> preferred_ui_languages() {
    return ui_languages_from({env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG")});
}

}  // namespace qrv::platform

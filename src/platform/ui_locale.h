#pragma once
// The user's preferred interface languages as the desktop session states them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::platform {

// The locale variables that decide the message language, as read from the environment.
struct LocaleEnvironment {
    std::optional<std::string> language;     // LANGUAGE: a colon-separated priority list
    std::optional<std::string> lc_all;       // LC_ALL
    std::optional<std::string> lc_messages;  // LC_MESSAGES
    std::optional<std::string> lang;         // LANG
};

// Pure. The LANGUAGE entries in order, then the first non-empty of LC_ALL, LC_MESSAGES, LANG
// (the locale that is in force for messages). Empty entries, "C" and "POSIX" (with or without
// a ".codeset" or "@modifier") and texts that are not valid UTF-8 are left out. Tags are
// returned unchanged, e.g. "de_DE.UTF-8".
[[nodiscard]] std::vector<std::string> ui_languages_from(const LocaleEnvironment& environment);

// ui_languages_from of the process environment. Thread-safe as long as nobody sets variables.
[[nodiscard]] std::vector<std::string> preferred_ui_languages();

}  // namespace qrv::platform

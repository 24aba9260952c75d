/*
 * Settles the interface language and looks up menu labels. A saved preference wins when it is
 * itself a code; otherwise the environment's language tags decide in their given order, with "en"
 * as the last resort. Label lookup takes the language as an argument and does not consult the
 * preference.
 */
#include "settings/ui_language.h"

#include <array>

#include "platform/ui_locale.h"
#include "settings/menu_labels.h"
#include "settings/prefs.h"

namespace qrv::settings {

const std::vector<std::string>& ui_language_codes() {
    static const std::vector<std::string> codes{"en", "de", "ja", "zh", "ko", "es"};
    return codes;
}

namespace {

bool is_code(std::string_view text) {
    for (const auto& code : ui_language_codes()) {
        if (code == text) return true;
    }
    return false;
}

}  // namespace

std::string resolve_ui_language(std::string_view preference, const std::vector<std::string>& tags) {
    // Compared without case folding: "de" is taken at once, while "system" or "DE" goes on to the
    // tags.
    if (is_code(preference)) return std::string(preference);
    for (const auto& tag : tags) {
        if (tag.empty() || tag.front() == '-' || tag.front() == '_') continue;
        // "zh-Hant-TW" gives "zh"; a tag with no separator is kept whole, since find_first_of then
        // returns npos.
        std::string primary = tag.substr(0, tag.find_first_of("-_"));
        for (char& c : primary) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (is_code(primary)) return primary;
    }
    return "en";
}

std::vector<std::string> preferred_ui_languages() { return platform::preferred_ui_languages(); }

std::string ui_language(const std::filesystem::path& app_data) {
    return resolve_ui_language(load_prefs(app_data).language, preferred_ui_languages());
}

std::optional<std::string> translate_menu_label(std::string_view key, std::string_view language) {
    // The column is chosen once, so a single scan serves all five languages, and any other
    // language returns before the table is read.
    std::string_view MenuLabelRow::*column = nullptr;
    if (language == "de") column = &MenuLabelRow::de;
    else if (language == "ja") column = &MenuLabelRow::ja;
    else if (language == "zh") column = &MenuLabelRow::zh;
    else if (language == "ko") column = &MenuLabelRow::ko;
    else if (language == "es") column = &MenuLabelRow::es;
    else return std::nullopt;
    for (const auto& row : menu_label_table()) {
        if (row.key == key) return std::string(row.*column);
    }
    return std::nullopt;
}

}  // namespace qrv::settings

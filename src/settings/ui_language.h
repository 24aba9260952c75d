#pragma once
// Which of the six interface languages is in force, and the native menu's translated labels.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::settings {

// The six codes, "en" first (the fallback).
[[nodiscard]] const std::vector<std::string>& ui_language_codes();

// Pure: an exact code in `preference` wins; else the first tag whose primary part (before "-"
// or "_", ASCII lower-cased) is one of the codes; else "en".
[[nodiscard]] std::string resolve_ui_language(std::string_view preference,
                                              const std::vector<std::string>& tags);

// The user's preferred languages from the environment, possibly empty.
[[nodiscard]] std::vector<std::string> preferred_ui_languages();

// Re-reads prefs.json in `app_data` on every call.
[[nodiscard]] std::string ui_language(const std::filesystem::path& app_data);

// The label for a menu key in de/ja/zh/ko/es; nothing for "en", other codes and unknown keys.
[[nodiscard]] std::optional<std::string> translate_menu_label(std::string_view key,
                                                              std::string_view language);

}  // namespace qrv::settings

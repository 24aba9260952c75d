#pragma once
// Bodies of language_get and language_apply: the UI language is decided natively (ui_language),
// handed to analytics, and language_apply rebuilds the native menu in it. GTK-free.

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qrv::shell {

// The native menu as the language and render-label commands see it. Main thread only.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    // Builds the menu in `language` and puts it in place of the current one. On failure the old
    // menu stays and the shell's error is returned.
    [[nodiscard]] virtual Status install_menu(std::string_view language) = 0;
    // Sets the text of the plain item `id` of the current menu; nothing when there is no menu or
    // no such item.
    virtual void set_item_label(std::string_view id, std::string_view label) = 0;
};

// language_get: the code in force as a JSON string. Main thread.
[[nodiscard]] Result<Json> language_get_command(const std::filesystem::path& app_data);

// language_apply: decides again, sets the analytics locale, rebuilds the menu; the code, or the
// menu's error text. Main thread.
[[nodiscard]] Result<Json> language_apply_command(const std::filesystem::path& app_data, MenuHost& menu);

// menu_set_render_label {label}: sets the Process menu's first item; null. Main thread.
[[nodiscard]] Result<Json> menu_set_render_label_command(const Json& args, MenuHost& menu);

}  // namespace qrv::shell

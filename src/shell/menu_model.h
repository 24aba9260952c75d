#pragma once
// The native menu as data: the fixed table of six menus, its build in one UI language (labels
// from the menu label table, English otherwise), and what a chosen item does. GTK-free; the
// desktop program turns the model into widgets (src/desktop/menu.*). Pure and thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qrv::shell {

// The kind byte of a table row: an item's value is its enabled flag.
enum class MenuItemKind : std::uint8_t { Disabled = 0, Enabled = 1, Separator = 2, Predefined = 3 };

struct MenuItemSpec {
    std::string_view id;           // dotted id; for a predefined row its kind; empty for a separator
    std::string_view label;        // English; empty for separators and predefined rows
    std::string_view accelerator;  // "CmdOrCtrl+Shift+S"; empty when none
    MenuItemKind kind;
};

struct MenuSpec {
    std::string_view title;  // English
    std::span<const MenuItemSpec> rows;
};

// The six menus in order: File, Edit, View, Process, Account, Help.
[[nodiscard]] std::span<const MenuSpec> menu_spec();

// What one built entry is. Cut..SelectAll act on the page's editing; Quit and About in the shell.
enum class MenuEntryKind { Item, Separator, Cut, Copy, Paste, SelectAll, Quit, About };

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::Item;
    std::string id;           // plain items only
    std::string label;        // "&" marks the access key in the shell's default texts
    std::string accelerator;  // table syntax; empty when none
    bool enabled = true;
};

struct MenuModelMenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

// The menu in `language` (as ui_language gives it; any other code reads English).
[[nodiscard]] std::vector<MenuModelMenu> build_menu_model(std::string_view language);

// "CmdOrCtrl+Shift+Backspace" -> "<Control><Shift>BackSpace" (GTK's accelerator syntax); empty
// for an empty text.
[[nodiscard]] std::string gtk_accelerator(std::string_view accelerator);

// What choosing a plain item does: two ids are the shell's own, every other goes to the page.
enum class MenuAction { ToggleFullscreen, OpenLicences, SendToPage };
[[nodiscard]] MenuAction menu_action(std::string_view id);

// The payload of the page's "menu" event: {"id":ID}.
[[nodiscard]] Json menu_event_payload(std::string_view id);

// The id whose text the page sets with menu_set_render_label.
inline constexpr std::string_view kRenderItemId = "process.render";
// The licences file opened from Help, in the program's resource folder.
inline constexpr std::string_view kLicencesFileName = "oss-licenses.txt";
// The about box's website (no path).
inline constexpr std::string_view kAboutWebsite = "https://qorvin.co";

}  // namespace qrv::shell

/*
 * Holds the menus as constant tables and turns them into a model for one language. The build walks
 * the tables row by row, looks each label up by a key and falls back to English, then adds the
 * closing entries of File and Help that the tables do not hold. The remaining functions serve the
 * finished model: they translate accelerators for GTK, decide whether a chosen id is handled
 * natively, and wrap an id for the page. Ids tie these steps together, so a renamed id must change
 * wherever it is compared.
 */
#include "shell/menu_model.h"

#include <array>

#include "settings/ui_language.h"

namespace qrv::shell {
namespace {

using K = MenuItemKind;
// One row reused for each divider; its empty id is never looked up or sent.
constexpr MenuItemSpec kSeparator{"", "", "", K::Separator};

// Disabled rows still appear in the built menu, with their label and accelerator, but with enabled
// false.
constexpr std::array kFile{
    MenuItemSpec{"file.new_project", "New project", "CmdOrCtrl+N", K::Disabled},
    MenuItemSpec{"file.open_project", "Open project", "CmdOrCtrl+O", K::Disabled},
    MenuItemSpec{"file.save_project", "Save project", "CmdOrCtrl+S", K::Disabled},
    MenuItemSpec{"file.save_project_as", "Save project as", "CmdOrCtrl+Shift+S", K::Disabled},
    MenuItemSpec{"file.close_project", "Close project", "", K::Disabled},
    kSeparator,
    MenuItemSpec{"file.import", "Import…", "CmdOrCtrl+I", K::Enabled},
    MenuItemSpec{"file.close_input", "Close input", "CmdOrCtrl+Backspace", K::Enabled},
    MenuItemSpec{"file.close_all_inputs", "Close all inputs", "CmdOrCtrl+Shift+Backspace", K::Enabled},
    kSeparator,
    MenuItemSpec{"file.model_manager", "Model manager", "", K::Enabled},
};

// The four predefined rows carry only an id; predefined() supplies their label and entry kind.
constexpr std::array kEdit{
    MenuItemSpec{"edit.copy_settings", "Copy settings", "", K::Disabled},
    MenuItemSpec{"edit.paste_settings", "Paste settings", "", K::Disabled},
    kSeparator,
    MenuItemSpec{"edit.mark_in", "Mark video in", "", K::Enabled},
    MenuItemSpec{"edit.mark_out", "Mark video out", "", K::Enabled},
    MenuItemSpec{"edit.clear_in_out", "Clear in and out", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"edit.crop", "Crop video", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"edit.close_all_tabs", "Close all tabs", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"cut", "", "", K::Predefined},
    MenuItemSpec{"copy", "", "", K::Predefined},
    MenuItemSpec{"paste", "", "", K::Predefined},
    MenuItemSpec{"select_all", "", "", K::Predefined},
};

// The closing "fullscreen" row is predefined too, but it leaves predefined() as a plain item with
// another id, "window.fullscreen".
constexpr std::array kView{
    MenuItemSpec{"view.back_to_in", "Back to in", "", K::Enabled},
    MenuItemSpec{"view.step_back", "Step backward", "", K::Enabled},
    MenuItemSpec{"view.play", "Play", "", K::Enabled},
    MenuItemSpec{"view.step_forward", "Step forward", "", K::Enabled},
    MenuItemSpec{"view.forward_to_out", "Forward to out", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"view.prev_video", "Previous video", "", K::Enabled},
    MenuItemSpec{"view.next_video", "Next video", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"view.fit", "Fit", "CmdOrCtrl+0", K::Enabled},
    MenuItemSpec{"view.zoom_100", "100%", "CmdOrCtrl+1", K::Enabled},
    MenuItemSpec{"view.zoom_200", "200%", "CmdOrCtrl+2", K::Enabled},
    MenuItemSpec{"view.zoom_400", "400%", "CmdOrCtrl+4", K::Enabled},
    kSeparator,
    MenuItemSpec{"view.single", "Single view", "", K::Enabled},
    MenuItemSpec{"view.split", "Split view", "", K::Enabled},
    MenuItemSpec{"view.sbs", "Side by side view", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"view.hide_filters", "Hide filter panel", "CmdOrCtrl+R", K::Enabled},
    MenuItemSpec{"view.full_preview", "Full screen preview", "CmdOrCtrl+F", K::Enabled},
    MenuItemSpec{"fullscreen", "", "", K::Predefined},
};

// The first row's id equals kRenderItemId, through which the page replaces its label; "Render 2s"
// or its translation is only the starting text.
constexpr std::array kProcess{
    MenuItemSpec{"process.render", "Render 2s", "CmdOrCtrl+P", K::Enabled},
    MenuItemSpec{"process.export", "Export", "CmdOrCtrl+E", K::Enabled},
    MenuItemSpec{"process.export_all", "Export all (current settings)", "CmdOrCtrl+Shift+E", K::Enabled},
    kSeparator,
    MenuItemSpec{"process.open_cmd", "Open command prompt", "", K::Disabled},
    MenuItemSpec{"process.show_preview_cmd", "Show preview command", "", K::Disabled},
    MenuItemSpec{"process.show_export_cmd", "Show export command", "", K::Disabled},
    kSeparator,
    MenuItemSpec{"process.benchmark", "Benchmark", "", K::Disabled},
};

constexpr std::array kAccount{
    MenuItemSpec{"account.my_account", "My account", "", K::Enabled},
    MenuItemSpec{"account.check_updates", "Check for updates", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"account.sign_out", "Sign out", "", K::Enabled},
};

// "help.licenses" is matched by menu_action and opened natively; the other rows here go to the
// page.
constexpr std::array kHelp{
    MenuItemSpec{"help.quick_start", "Quick start guide", "", K::Enabled},
    MenuItemSpec{"help.release_notes", "Release notes", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"help.report_issue", "Report an issue", "", K::Enabled},
    MenuItemSpec{"help.support", "Support", "", K::Enabled},
    kSeparator,
    MenuItemSpec{"help.licenses", "Open source licences", "", K::Enabled},
};

// The order here is the order of the built menus. Titles also serve as keys: build_menu_model
// looks up "menu.File" and compares with "File" and "Help", so a changed title loses its
// translation or its closing entries. The spans point into the arrays above, which must therefore
// keep static storage.
constexpr std::array kMenus{
    MenuSpec{"File", kFile},       MenuSpec{"Edit", kEdit},       MenuSpec{"View", kView},
    MenuSpec{"Process", kProcess}, MenuSpec{"Account", kAccount}, MenuSpec{"Help", kHelp},
};

// A missing translation is not an error: the English text is used for that one label, so a menu
// can mix languages.
std::string label_or(std::string_view key, std::string_view language, std::string_view english) {
    auto label = settings::translate_menu_label(key, language);
    return label ? *label : std::string(english);
}

MenuEntry plain(std::string_view id, std::string label, std::string_view accelerator, bool enabled) {
    return MenuEntry{MenuEntryKind::Item, std::string(id), std::move(label), std::string(accelerator), enabled};
}

MenuEntry separator() { return MenuEntry{MenuEntryKind::Separator, "", "", "", true}; }

MenuEntry predefined(const MenuItemSpec& row, std::string_view language) {
    struct Kind {
        std::string_view id;
        MenuEntryKind kind;
        std::string_view default_text;
    };
    constexpr Kind kKinds[] = {{"cut", MenuEntryKind::Cut, "Cu&t"},
                               {"copy", MenuEntryKind::Copy, "&Copy"},
                               {"paste", MenuEntryKind::Paste, "&Paste"},
                               {"select_all", MenuEntryKind::SelectAll, "Select &All"}};
    // A match leaves the entry's id empty, since its kind says what it does. A predefined row not
    // listed in kKinds comes out as the full screen item, so a new one needs its line in that
    // list.
    for (const auto& k : kKinds) {
        if (row.id == k.id) return MenuEntry{k.kind, "", label_or(k.id, language, k.default_text), "", true};
    }
    // The only other predefined row: full screen, a plain item so its choice reaches on_menu_event.
    return plain("window.fullscreen", label_or("fullscreen", language, "Enter Full Screen"), "F11", true);
}

}  // namespace

std::span<const MenuSpec> menu_spec() { return kMenus; }

std::vector<MenuModelMenu> build_menu_model(std::string_view language) {
    std::vector<MenuModelMenu> menus;
    for (const auto& spec : kMenus) {
        MenuModelMenu menu;
        // For the File menu the key is "menu.File"; row labels use the row's id as it stands.
        menu.title = label_or("menu." + std::string(spec.title), language, spec.title);
        for (const auto& row : spec.rows) {
            switch (row.kind) {
                case K::Disabled:
                case K::Enabled:
                    // Both kinds build the same item and differ only in the enabled flag.
                    menu.entries.push_back(plain(row.id, label_or(row.id, language, row.label), row.accelerator,
                                                 row.kind == K::Enabled));
                    break;
                case K::Separator: menu.entries.push_back(separator()); break;
                case K::Predefined: menu.entries.push_back(predefined(row, language)); break;
            }
        }
        // Adds a divider, Preferences, a divider and Exit after the table's rows: 11 rows become
        // 15 entries. Anything that counts entries must use the model, as menu_spec() does not
        // show these four.
        if (spec.title == "File") {
            menu.entries.push_back(separator());
            menu.entries.push_back(plain("app.preferences", label_or("app.preferences", language, "Preferences…"),
                                         "CmdOrCtrl+,", true));
            menu.entries.push_back(separator());
            menu.entries.push_back(MenuEntry{MenuEntryKind::Quit, "", label_or("app.quit", language, "&Exit"), "", true});
        }
        // Adds a divider and About, so the 7 rows of Help become 9 entries.
        if (spec.title == "Help") {
            menu.entries.push_back(separator());
            menu.entries.push_back(
                MenuEntry{MenuEntryKind::About, "", label_or("app.about", language, "&About"), "", true});
        }
        menus.push_back(std::move(menu));
    }
    return menus;
}

// Cuts one part off the front per round. "CmdOrCtrl+Shift+S" gives "<Control>", then "<Shift>",
// then the key "S", which has no plus after it and ends the loop.
std::string gtk_accelerator(std::string_view accelerator) {
    std::string out;
    while (!accelerator.empty()) {
        // Searching from the second character makes "CmdOrCtrl++" work: after the first cut "+" is
        // left, no further plus is found, and the result is "<Control>plus".
        const auto plus = accelerator.find('+', 1);  // a lone "+" key stays a key
        const std::string_view part = accelerator.substr(0, plus);
        // Only the view moves on; part still points into the caller's text. An empty view after
        // the last part stops the loop.
        accelerator = plus == std::string_view::npos ? std::string_view{} : accelerator.substr(plus + 1);
        if (plus == std::string_view::npos) {
            // The last part is the key. GTK wants key names for these, so "CmdOrCtrl+," becomes
            // "<Control>comma"; letters, digits and "F11" pass through unchanged.
            if (part == "Backspace") out += "BackSpace";
            else if (part == ",") out += "comma";
            else if (part == ".") out += "period";
            else if (part == "+") out += "plus";
            else out += part;
        } else if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control" || part == "CommandOrControl") {
            out += "<Control>";
        } else if (part == "Shift") {
            out += "<Shift>";
        } else if (part == "Alt") {
            out += "<Alt>";
        } else {
            // An unlisted modifier is kept under its own name, so "Super" gives "<Super>".
            out += "<" + std::string(part) + ">";
        }
    }
    return out;
}

MenuAction menu_action(std::string_view id) {
    // This is the id that predefined() gives the full screen item, not the table's "fullscreen".
    if (id == "window.fullscreen") return MenuAction::ToggleFullscreen;
    if (id == "help.licenses") return MenuAction::OpenLicences;
    // An unknown id is sent to the page too, so a new table row needs no change here unless the
    // shell must handle it.
    return MenuAction::SendToPage;
}

Json menu_event_payload(std::string_view id) {
    Json payload = Json::object();
    payload["id"] = std::string(id);
    return payload;
}

}  // namespace qrv::shell

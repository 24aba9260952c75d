/*
 * Checks the menu as plain data, before any toolkit is involved. The model is built for a language
 * and compared by position, by id and by enabled state, and the remaining tests cover the steps
 * that follow: turning a shortcut into GTK's notation, and deciding whether a chosen id is handled
 * by the shell or sent to the page.
 */
#include "shell/menu_model.h"

#include <gtest/gtest.h>

#include <set>

#include "settings/ui_language.h"

namespace qrv::shell {
namespace {

// Separators become "-", so a whole menu, grouping included, can be compared as one list.
std::vector<std::string> texts(const MenuModelMenu& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu.entries) out.push_back(e.kind == MenuEntryKind::Separator ? "-" : e.label);
    return out;
}

// Only ordinary items are searched; predefined entries such as Quit or Cut are reached by position
// instead. The pointer leads into the given menus and is good only as long as they are.
const MenuEntry* find_entry(const std::vector<MenuModelMenu>& menus, std::string_view id) {
    for (const auto& menu : menus) {
        for (const auto& e : menu.entries) {
            if (e.kind == MenuEntryKind::Item && e.id == id) return &e;
        }
    }
    return nullptr;
}

TEST(MenuModel, EnglishFileAndHelpMenus) {
    // Languages without a table fall back to English. "DE" is among them, so codes are matched by
    // exact case, and so is the empty code.
    for (std::string_view language : {"en", "fr", "DE", ""}) {
        SCOPED_TRACE(language);
        const auto menus = build_menu_model(language);
        ASSERT_EQ(menus.size(), 6u);
        EXPECT_EQ(menus[0].title, "File");
        EXPECT_EQ(texts(menus[0]),
                  (std::vector<std::string>{"New project", "Open project", "Save project", "Save project as",
                                            "Close project", "-", "Import…", "Close input", "Close all inputs", "-",
                                            "Model manager", "-", "Preferences…", "-", "&Exit"}));
        EXPECT_EQ(menus[0].entries.back().kind, MenuEntryKind::Quit);
        EXPECT_EQ(menus[5].entries.size(), 9u);
        EXPECT_EQ(menus[5].entries.back().kind, MenuEntryKind::About);
        EXPECT_EQ(menus[5].entries.back().label, "&About");
        // Separators are entries as well and count towards these positions, so adding or removing
        // one earlier in the menu shifts the numbers 11 and 14.
        const auto& edit = menus[1].entries;
        EXPECT_EQ(edit[11].kind, MenuEntryKind::Cut);
        EXPECT_EQ(edit[11].label, "Cu&t");
        EXPECT_EQ(edit[14].kind, MenuEntryKind::SelectAll);
        EXPECT_EQ(edit[14].label, "Select &All");
        const auto& full = menus[2].entries.back();
        EXPECT_EQ(full.kind, MenuEntryKind::Item);
        EXPECT_EQ(full.id, "window.fullscreen");
        EXPECT_EQ(full.label, "Enter Full Screen");
        EXPECT_EQ(full.accelerator, "F11");
    }
}

// Items without a translation keep their English text, as the zoom levels and "Render 2s" do,
// while titles, ordinary items and predefined entries around them are in German.
TEST(MenuModel, GermanKeepsUntranslatedItems) {
    const auto menus = build_menu_model("de");
    EXPECT_EQ(menus[0].title, "Datei");
    EXPECT_EQ(find_entry(menus, "view.zoom_100")->label, "100%");
    EXPECT_EQ(find_entry(menus, "view.zoom_200")->label, "200%");
    EXPECT_EQ(find_entry(menus, "view.zoom_400")->label, "400%");
    EXPECT_EQ(find_entry(menus, "process.render")->label, "Render 2s");
    EXPECT_EQ(find_entry(menus, "window.fullscreen")->label, "Vollbildmodus");
    EXPECT_EQ(menus[1].entries[11].label, "Ausschneiden");
    EXPECT_EQ(menus[0].entries.back().label, "Qorvin beenden");
}

TEST(MenuModel, DisabledItemsInEveryLanguage) {
    // Compared as a whole set, so the test fails both when one of these becomes enabled and when
    // another item becomes disabled. Any change to an item's state has to be made here too.
    const std::set<std::string> disabled = {"file.new_project",       "file.open_project",      "file.save_project",
                                            "file.save_project_as",   "file.close_project",     "edit.copy_settings",
                                            "edit.paste_settings",    "process.open_cmd",       "process.show_preview_cmd",
                                            "process.show_export_cmd", "process.benchmark"};
    // The codes come from the settings, so a newly added language is covered without a change
    // here.
    for (const auto& language : settings::ui_language_codes()) {
        SCOPED_TRACE(language);
        std::set<std::string> found;
        for (const auto& menu : build_menu_model(language)) {
            for (const auto& e : menu.entries) {
                if (!e.enabled) found.insert(e.id);
                if (e.kind != MenuEntryKind::Separator) {
                    EXPECT_FALSE(e.label.empty());
                }
            }
        }
        EXPECT_EQ(found, disabled);
    }
}

TEST(GtkAccelerator, Conversions) {
    struct Case {
        std::string_view table, gtk;
    };
    // Modifiers become bracketed names and some keys take GTK's own spelling, such as "comma" for
    // ",". In "CmdOrCtrl++" the first plus separates and the second is the key itself, so
    // splitting at every plus would lose it. An empty shortcut stays empty.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+Backspace", "<Control><Shift>BackSpace"},
        {"CmdOrCtrl+Backspace", "<Control>BackSpace"},
        {"CmdOrCtrl+N", "<Control>N"},
        {"CmdOrCtrl+Shift+E", "<Control><Shift>E"},
        {"CmdOrCtrl+0", "<Control>0"},
        {"CmdOrCtrl+,", "<Control>comma"},
        {"CmdOrCtrl++", "<Control>plus"},
        {"F11", "F11"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(gtk_accelerator(c.table), c.gtk);
    }
}

TEST(MenuAction, ShellOwnIds) {
    // These two ids are carried out by the shell. The others tried here, even one from the same
    // help menu, go to the page, so the id's prefix does not decide.
    EXPECT_EQ(menu_action("window.fullscreen"), MenuAction::ToggleFullscreen);
    EXPECT_EQ(menu_action("help.licenses"), MenuAction::OpenLicences);
    EXPECT_EQ(menu_action("help.support"), MenuAction::SendToPage);
    EXPECT_EQ(menu_action("app.preferences"), MenuAction::SendToPage);
    // The page receives the id alone, under the key "id".
    EXPECT_EQ(to_compact_json(menu_event_payload("file.import")), R"({"id":"file.import"})");
}

}  // namespace
}  // namespace qrv::shell

/*
 * Covers the choice of interface language and the translated menu labels. The choice goes from the
 * stored preference to the system's language tags and then to English; the first test feeds that
 * rule directly, the second drives it through a prefs folder and environment variables. The label
 * tests look up single entries, then walk the whole table against the expected key order.
 */
#include "settings/ui_language.h"

#include <gtest/gtest.h>

#include <set>

#include "settings/menu_labels.h"
#include "settings/prefs.h"
#include "temp_dir.h"

namespace qrv::settings {
namespace {

TEST(ResolveUiLanguage, PreferenceThenTagsThenEnglish) {
    struct Case {
        std::string_view preference;
        std::vector<std::string> tags;
        std::string_view expected;
    };
    // A preference counts only as an exact supported code: "DE" and "fr" are passed over like
    // "system", so "DE" with the tag ko-KR gives "ko". A tag is cut at the first "-" or "_" and
    // compared without regard to case. Tags that give no supported code, such as "eng" or "-ja"
    // with its empty first part, are skipped and the next one is tried.
    const Case cases[] = {
        {"system", {"ja-JP", "en-US"}, "ja"},
        {"system", {"fr-FR", "de-DE"}, "de"},
        {"system", {"fr-FR"}, "en"},
        {"system", {}, "en"},
        {"de", {"ja-JP"}, "de"},
        {"DE", {"ko-KR"}, "ko"},
        {"fr", {}, "en"},
        {"", {"es"}, "es"},
        {"system", {"zh-Hans-CN"}, "zh"},
        {"system", {"ZH_TW"}, "zh"},
        {"system", {"eng", "de_DE.UTF-8"}, "de"},
        {"system", {"-ja", "_ko", "", "es_ES@euro"}, "es"},
        {"system", {"en_GB.UTF-8", "de"}, "en"},
        {"system", {"ja.UTF-8"}, "en"},  // primary part "ja.utf8" is not a code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preference) + " " + (c.tags.empty() ? "" : c.tags.front()));
        EXPECT_EQ(resolve_ui_language(c.preference, c.tags), c.expected);
    }
}

TEST(UiLanguage, ReadsPrefsAndTheEnvironmentOnEveryCall) {
    test::TempDir temp;
    test::ScopedEnv language("LANGUAGE", "ko_KR:ja");
    // Both are unset so that the locale of the shell running the tests cannot add entries to the
    // expected list.
    test::ScopedEnv lc_all("LC_ALL", nullptr);
    test::ScopedEnv lc_messages("LC_MESSAGES", nullptr);
    test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(preferred_ui_languages(), (std::vector<std::string>{"ko_KR", "ja", "de_DE.UTF-8"}));
    // No prefs are saved yet, so the first tag, ko_KR, decides.
    EXPECT_EQ(ui_language(temp.path()), "ko");
    auto prefs = default_prefs();
    prefs.language = "es";
    ASSERT_TRUE(save_prefs(temp.path(), prefs));
    // The file was saved after the first call, so a cached answer would still be "ko" here.
    EXPECT_EQ(ui_language(temp.path()), "es");
}

TEST(MenuLabels, LookupByKeyAndLanguage) {
    struct Case {
        std::string_view key;
        std::string_view language;
        std::optional<std::string> expected;
    };
    // Key and language must match exactly, case included. English has no column in the table, so
    // "en" gives no label, just like an unknown language.
    const Case cases[] = {
        {"menu.File", "de", "Datei"},
        {"menu.File", "en", std::nullopt},
        {"menu.File", "fr", std::nullopt},
        {"menu.File", "DE", std::nullopt},
        {"menu.file", "de", std::nullopt},
        {"no.such.key", "es", std::nullopt},
        {"app.about", "ko", "Qorvin에 관하여"},
        {"app.preferences", "zh", "偏好设置…"},
        {"app.quit", "ja", "Qorvin を終了"},
        {"file.save_project_as", "de", "Projekt sichern unter…"},
        {"file.save_project_as", "ja", "プロジェクトを別名で保存"},
        {"fullscreen", "es", "Activar pantalla completa"},
        {"fullscreen", "ko", "전체 화면 시작"},
        {"process.export_all", "ja", "すべて書き出し（現在の設定）"},
        {"process.export_all", "zh", "全部导出（当前设置）"},
        {"process.export_all", "ko", "모두 내보내기(현재 설정)"},
        {"help.licenses", "es", "Licencias de código abierto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::string(c.language));
        EXPECT_EQ(translate_menu_label(c.key, c.language), c.expected);
    }
}

TEST(MenuLabels, TableIsCompleteAndWellFormed) {
    const std::vector<std::string_view> keys = {
        "menu.File", "menu.Edit", "menu.View", "menu.Process", "menu.Account", "menu.Help", "app.about",
        "app.preferences", "app.services", "app.hide", "app.hide_others", "app.show_all", "app.quit",
        "file.new_project", "file.open_project", "file.save_project", "file.save_project_as",
        "file.close_project", "file.import", "file.close_input", "file.close_all_inputs", "file.model_manager",
        "edit.copy_settings", "edit.paste_settings", "edit.mark_in", "edit.mark_out", "edit.clear_in_out",
        "edit.crop", "edit.close_all_tabs", "cut", "copy", "paste", "select_all", "view.back_to_in",
        "view.step_back", "view.play", "view.step_forward", "view.forward_to_out", "view.prev_video",
        "view.next_video", "view.fit", "view.single", "view.split", "view.sbs", "view.hide_filters",
        "view.full_preview", "fullscreen", "process.export", "process.export_all", "process.open_cmd",
        "process.show_preview_cmd", "process.show_export_cmd", "process.benchmark", "account.my_account",
        "account.check_updates", "account.sign_out", "help.quick_start", "help.release_notes",
        "help.report_issue", "help.support", "help.licenses"};
    const auto table = menu_label_table();
    // This has to stop the test on a mismatch, because the loop indexes keys by the table's
    // position.
    ASSERT_EQ(table.size(), keys.size());
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.key, keys[i]);
        EXPECT_TRUE(seen.insert(row.key).second);
        // Labels use the single character "…", so three ASCII dots count as an error.
        for (const auto label : {row.de, row.ja, row.zh, row.ko, row.es}) {
            EXPECT_FALSE(label.empty());
            EXPECT_EQ(label.find("..."), std::string_view::npos);
            EXPECT_NE(label.front(), ' ');
            EXPECT_NE(label.back(), ' ');
        }
    }
}

}  // namespace
}  // namespace qrv::settings

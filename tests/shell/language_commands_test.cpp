/*
 * Checks how the saved language reaches the menu and how the page renames the render item.
 * Preferences are written to a temporary folder, the command resolves the language from them, and
 * a fake menu host records what it is told, so the tests can compare the calls in order.
 */
#include "shell/language_commands.h"

#include <gtest/gtest.h>

#include "settings/prefs.h"
#include "temp_dir.h"

namespace qrv::shell {
namespace {

// Notes the call before it fails, so an attempted install is recorded either way.
struct FakeMenu : MenuHost {
    Status install_menu(std::string_view language) override {
        installs.emplace_back(language);
        if (fail) return make_error(ErrorCode::Other, "menu could not be built");
        return {};
    }
    void set_item_label(std::string_view id, std::string_view label) override {
        labels.emplace_back(std::string(id) + "=" + std::string(label));
    }
    std::vector<std::string> installs;
    std::vector<std::string> labels;
    bool fail = false;
};

// An ASSERT here leaves only this helper; the calling test goes on.
void save_language(const std::filesystem::path& dir, const std::string& language) {
    auto prefs = settings::default_prefs();
    prefs.language = language;
    ASSERT_TRUE(settings::save_prefs(dir, prefs));
}

TEST(LanguageCommands, GetAndApplyFollowPrefs) {
    test::TempDir dir;
    // "system" is resolved from the locale variables, here "ko_KR.UTF-8" to "ko". The other three
    // are cleared because they could outrank LANG on the machine running the test.
    test::ScopedEnv lang("LANG", "ko_KR.UTF-8");
    test::ScopedEnv language("LANGUAGE", nullptr);
    test::ScopedEnv all("LC_ALL", nullptr);
    test::ScopedEnv messages("LC_MESSAGES", nullptr);
    FakeMenu menu;
    save_language(dir.path(), "de");
    EXPECT_EQ(*language_get_command(dir.path()), Json("de"));
    EXPECT_EQ(*language_apply_command(dir.path(), menu), Json("de"));
    save_language(dir.path(), "system");
    EXPECT_EQ(*language_apply_command(dir.path(), menu), Json("ko"));
    // Rebuilt even when nothing changed.
    EXPECT_EQ(*language_apply_command(dir.path(), menu), Json("ko"));
    // Three installs for three apply calls: reading the language alone leaves the menu as it is.
    EXPECT_EQ(menu.installs, (std::vector<std::string>{"de", "ko", "ko"}));
}

TEST(LanguageCommands, ApplyReportsTheMenuError) {
    test::TempDir dir;
    FakeMenu menu;
    menu.fail = true;
    save_language(dir.path(), "ja");
    auto failed = language_apply_command(dir.path(), menu);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "menu could not be built");
}

TEST(MenuSetRenderLabel, SetsTheRenderItem) {
    FakeMenu menu;
    EXPECT_TRUE(menu_set_render_label_command(Json{{"label", "Render 5s"}}, menu)->is_null());
    EXPECT_TRUE(menu_set_render_label_command(Json{{"label", ""}}, menu)->is_null());
    EXPECT_FALSE(menu_set_render_label_command(Json{{"label", 5}}, menu));
    EXPECT_FALSE(menu_set_render_label_command(Json::object(), menu));
    // An empty label is valid and passed on, while a number or a missing label is refused before
    // the menu is touched, leaving two entries for four calls.
    EXPECT_EQ(menu.labels, (std::vector<std::string>{"process.render=Render 5s", "process.render="}));
}

}  // namespace
}  // namespace qrv::shell

#include "shell/update_commands.h"

#include <gtest/gtest.h>

#include <atomic>

#include "loopback_server.h"
#include "settings/prefs.h"
#include "temp_dir.h"
#include "update/installer.h"

namespace qrv::shell {
namespace {

class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted in the handler: the server's own count is taken after the answer went out.
        server_.server().Get("/releases.json", [this](const httplib::Request&, httplib::Response& res) {
            ++served_;
            res.set_content(R"({"latest":"0.3.0","releases":[{"version":"0.2.1"},{"version":"0.3.0","notes":["n"]}]})",
                            "application/json");
        });
        server_.start();
        auto prefs = settings::default_prefs();
        prefs.releases_url = server_.url("/releases.json");
        ASSERT_TRUE(settings::save_prefs(dir_.path(), prefs));
    }
    test::TempDir dir_;
    test::LoopbackServer server_;
    std::atomic<int> served_{0};
};

constexpr std::int64_t k20261215_2359 = 1797379140;

TEST_F(UpdateCommands, CheckListsNewerReleases) {
    auto info = updates_check_command(Json{{"ignoreSnooze", false}}, "0.2.0", dir_.path());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(to_compact_json(*info),
              R"({"current":"0.2.0","releases":[{"version":"0.3.0","date":"","notes_url":"","download_url":"","notes":["n"]},)"
              R"({"version":"0.2.1","date":"","notes_url":"","download_url":"","notes":[]}]})");
}

TEST_F(UpdateCommands, SnoozeStoresMidnightAndHoldsBackTheCheck) {
    auto snoozed = updates_snooze_command(Json{{"days", 7}}, dir_.path(), k20261215_2359);
    ASSERT_TRUE(snoozed) << snoozed.error().message;
    EXPECT_TRUE(snoozed->is_null());
    EXPECT_EQ(settings::load_prefs(dir_.path()).update_snooze_until, "2026-12-22T00:00:00Z");
    EXPECT_EQ(settings::load_prefs(dir_.path()).releases_url, server_.url("/releases.json"));

    ASSERT_TRUE(updates_snooze_command(Json{{"days", 0}}, dir_.path(), k20261215_2359));
    EXPECT_EQ(settings::load_prefs(dir_.path()).update_snooze_until, "2126-11-21T00:00:00Z");

    auto quiet = updates_check_command(Json{{"ignoreSnooze", false}}, "0.2.0", dir_.path());
    ASSERT_TRUE(quiet);
    EXPECT_TRUE((*quiet)["releases"].empty());
    EXPECT_EQ(served_.load(), 0);
    auto asked = updates_check_command(Json{{"ignoreSnooze", true}}, "0.2.0", dir_.path());
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["releases"].size(), 2u);
    EXPECT_EQ(served_.load(), 1);
}

TEST_F(UpdateCommands, SnoozeRewritesABrokenPrefsFile) {
    test::write_text(dir_ / "prefs.json", "{not json");
    ASSERT_TRUE(updates_snooze_command(Json{{"days", 1}}, dir_.path(), k20261215_2359));
    auto prefs = settings::load_prefs(dir_.path());
    EXPECT_EQ(prefs.update_snooze_until, "2026-12-16T00:00:00Z");
    prefs.update_snooze_until.reset();
    EXPECT_EQ(prefs, settings::default_prefs());
}

TEST_F(UpdateCommands, ArgumentErrors) {
    EXPECT_FALSE(updates_check_command(Json::object(), "0.2.0", dir_.path()));
    EXPECT_FALSE(updates_check_command(Json{{"ignoreSnooze", "yes"}}, "0.2.0", dir_.path()));
    EXPECT_FALSE(updates_snooze_command(Json{{"days", 1.5}}, dir_.path(), 0));
    EXPECT_FALSE(updates_snooze_command(Json{{"days", "7"}}, dir_.path(), 0));
    auto huge = updates_snooze_command(Json{{"days", INT64_MAX}}, dir_.path(), 0);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, "snooze date out of range");
}

TEST_F(UpdateCommands, InstallRefusesADevelopmentRun) {
    test::write_text(dir_ / "tree/CMakeCache.txt", "");
    bool restarted = false;
    UpdateInstallEnv env{"0.2.0", "key", dir_.path(), dir_ / "tree/bin/qrv", {},
                         [&](const std::filesystem::path&) { restarted = true; }};
    auto refused = updates_install_command(env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, update::kNotInstalledText);
    EXPECT_EQ(served_.load(), 0);
    EXPECT_FALSE(restarted);
}

TEST_F(UpdateCommands, InstallWithoutKeySaysSo) {
    UpdateInstallEnv env{"0.2.0", "", dir_.path(), dir_ / "app/qrv", {}, {}};
    auto refused = updates_install_command(env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, update::kNoKeyText);
}

}  // namespace
}  // namespace qrv::shell

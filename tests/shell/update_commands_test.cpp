/*
 * Checks the commands that look for updates, snooze them and install one. The fixture serves a
 * release list on a loopback server and saves its address in the preferences of a temporary
 * folder, and the commands find the server through those preferences. Version, folder and clock
 * time are passed in as arguments, so results do not depend on the machine. The install tests lay
 * out bundle folders on disk, and the last one sends a signed archive through the dispatcher and
 * its worker pool.
 */
#include "shell/update_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/digest.h"
#include "loopback_server.h"
#include "platform/process.h"
#include "settings/prefs.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "temp_dir.h"
#include "test_signer.h"
#include "update/bundle_marker.h"
#include "update/installer.h"

namespace qrv::shell {
namespace {

// Each test gets a fresh folder whose preferences point at `server_`. `update_server_` stays
// unstarted until the signed install needs its own feed. `served_` counts requests for the release
// list and is atomic because the handler runs on a server thread while the test reads it.
class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted in the handler: the server's own count is taken after the answer went out.
        server_.server().Get("/releases.json", [this](const httplib::Request&, httplib::Response& res) {
            ++served_;
            res.set_content(R"({"latest":"0.3.0","releases":[{"version":"0.2.1"},{"version":"0.3.0","notes":["n"]}]})",
                            "application/json");
        });
        // Handlers are registered before the start, and the address is taken after it.
        server_.start();
        auto prefs = settings::default_prefs();
        prefs.releases_url = server_.url("/releases.json");
        ASSERT_TRUE(settings::save_prefs(dir_.path(), prefs));
    }
    test::TempDir dir_;
    test::LoopbackServer server_;
    test::LoopbackServer update_server_;
    std::atomic<int> served_{0};
};

// Unix seconds, one minute short of a UTC midnight: 1797379200 is exactly 20803 days of 86400
// seconds. Being so late in the day shows whether a snooze counts calendar days or spans of 24
// hours.
constexpr std::int64_t k20261215_2359 = 1797379140;

// A bundle folder's marker owning qrv and VERSION.
void write_marker(const std::filesystem::path& bundle) {
    test::write_text(bundle / update::kBundleMarkerName, R"({"bundle":"Qorvin","files":["qrv","VERSION"]})");
}

// The feed lists 0.2.1 first and the reply puts 0.3.0 first, so the result is ordered newest
// first. Fields the feed leaves out come back as empty strings or an empty array. Comparing the
// compact text fixes the key names and their order as well.
TEST_F(UpdateCommands, CheckListsNewerReleases) {
    auto info = updates_check_command(Json{{"ignoreSnooze", false}}, "0.2.0", dir_.path());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(to_compact_json(*info),
              R"({"current":"0.2.0","releases":[{"version":"0.3.0","date":"","notes_url":"","download_url":"","notes":["n"]},)"
              R"({"version":"0.2.1","date":"","notes_url":"","download_url":"","notes":[]}]})");
}

TEST_F(UpdateCommands, SnoozeStoresMidnightAndHoldsBackTheCheck) {
    // Seven days counted from the 15th end when the 22nd begins, which from 23:59 is six days and
    // one minute away.
    auto snoozed = updates_snooze_command(Json{{"days", 7}}, dir_.path(), k20261215_2359);
    ASSERT_TRUE(snoozed) << snoozed.error().message;
    EXPECT_TRUE(snoozed->is_null());
    EXPECT_EQ(settings::load_prefs(dir_.path()).update_snooze_until, "2026-12-22T00:00:00Z");
    // Snoozing changes its own field and must keep the other preferences.
    EXPECT_EQ(settings::load_prefs(dir_.path()).releases_url, server_.url("/releases.json"));

    // Zero days means a very long snooze: the stored date is 36500 days after the 15th. It also
    // replaces the earlier snooze.
    ASSERT_TRUE(updates_snooze_command(Json{{"days", 0}}, dir_.path(), k20261215_2359));
    EXPECT_EQ(settings::load_prefs(dir_.path()).update_snooze_until, "2126-11-21T00:00:00Z");

    // A snoozed check succeeds with an empty list and sends no request, as the count of 0 shows.
    auto quiet = updates_check_command(Json{{"ignoreSnooze", false}}, "0.2.0", dir_.path());
    ASSERT_TRUE(quiet);
    EXPECT_TRUE((*quiet)["releases"].empty());
    EXPECT_EQ(served_.load(), 0);
    // Ignoring the snooze goes to the server although the stored date is still ahead, and this is
    // the first request counted.
    auto asked = updates_check_command(Json{{"ignoreSnooze", true}}, "0.2.0", dir_.path());
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["releases"].size(), 2u);
    EXPECT_EQ(served_.load(), 1);
}

// An unreadable preferences file must not block a snooze. It is replaced by the defaults plus the
// new date, so the server address saved in SetUp is gone as well.
TEST_F(UpdateCommands, SnoozeRewritesABrokenPrefsFile) {
    test::write_text(dir_ / "prefs.json", "{not json");
    ASSERT_TRUE(updates_snooze_command(Json{{"days", 1}}, dir_.path(), k20261215_2359));
    auto prefs = settings::load_prefs(dir_.path());
    // One day from 23:59 on the 15th ends a minute later, at the next midnight.
    EXPECT_EQ(prefs.update_snooze_until, "2026-12-16T00:00:00Z");
    // Clearing the one field that was set lets the rest be compared with the defaults in one step.
    prefs.update_snooze_until.reset();
    EXPECT_EQ(prefs, settings::default_prefs());
}

// Arguments are not converted or filled in: a missing flag is an error rather than false, "7" is
// not a number of days, and 1.5 is not rounded. INT64_MAX is a valid integer but leads to a date
// that cannot be represented, so it gets a message of its own.
TEST_F(UpdateCommands, ArgumentErrors) {
    EXPECT_FALSE(updates_check_command(Json::object(), "0.2.0", dir_.path()));
    EXPECT_FALSE(updates_check_command(Json{{"ignoreSnooze", "yes"}}, "0.2.0", dir_.path()));
    EXPECT_FALSE(updates_snooze_command(Json{{"days", 1.5}}, dir_.path(), 0));
    EXPECT_FALSE(updates_snooze_command(Json{{"days", "7"}}, dir_.path(), 0));
    auto huge = updates_snooze_command(Json{{"days", INT64_MAX}}, dir_.path(), 0);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, "snooze date out of range");
}

// Refused before any request: a development run, and a copy among the user's own files, whose
// folder the update would replace whole (the files stay).
TEST_F(UpdateCommands, InstallRefusalsFetchNothing) {
    // The CMakeCache.txt one level above `bin` is what makes the first executable a development
    // run. The second folder has the program but no bundle marker, and the notes file stands for
    // the user's own data.
    test::write_text(dir_ / "tree/CMakeCache.txt", "");
    test::write_text(dir_ / "bin/qrv", "#!/bin/sh\n");
    test::write_text(dir_ / "bin/notes.txt", "mine");
    struct Case {
        std::filesystem::path executable;
        std::string error;
    };
    const Case cases[] = {
        {dir_ / "tree/bin/qrv", std::string(update::kNotInstalledText)},
        {dir_ / "bin/qrv", "Update now only replaces a Qorvin bundle folder; " + (dir_ / "bin").string() +
                               " is not one: it has no qorvin-bundle.json. Nothing was changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.string());
        bool restarted = false;
        UpdateInstallEnv env{"0.2.0", "key", dir_.path(), c.executable, {},
                             [&](const std::filesystem::path&) { restarted = true; }};
        CommandCall call{"updates_install", Json::object(), nullptr};
        auto refused = updates_install_command(env, call);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, c.error);
        // Still false after a refusal, so the error is not held back from the page.
        EXPECT_FALSE(call.withhold_success_reply);
        // The preferences point at `server_`, so a fetch of the release list would show up in this
        // count.
        EXPECT_EQ(served_.load(), 0);
        EXPECT_FALSE(restarted);
    }
    EXPECT_EQ(test::read_text(dir_ / "bin/notes.txt"), "mine");
}

// The folder carries a valid marker, so the call gets past the folder check and stops at the empty
// key. The restart callback is left empty because the refusal comes before it.
TEST_F(UpdateCommands, InstallWithoutKeySaysSo) {
    test::write_text(dir_ / "app/qrv", "#!/bin/sh\n");
    write_marker(dir_ / "app");
    UpdateInstallEnv env{"0.2.0", "", dir_.path(), dir_ / "app/qrv", {}, {}};
    CommandCall call{"updates_install", Json::object(), nullptr};
    auto refused = updates_install_command(env, call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, update::kNoKeyText);
}

// A signed update installed through the dispatcher: the restart into the new bundle is asked for
// and the page gets no reply at all, not even when the call's last responder goes away.
TEST_F(UpdateCommands, ASuccessfulInstallRestartsWithoutAReply) {
    const test::TestKey key = test::make_test_key();
    // `app` is the installed 0.2.0 that gets replaced, and `new` is the 0.3.0 that gets packed.
    // Both have a marker and an executable program file.
    for (const char* bundle : {"app", "new"}) {
        test::write_text(dir_ / bundle / "qrv", "#!/bin/sh\n");
        std::filesystem::permissions(dir_ / bundle / "qrv", std::filesystem::perms::owner_all);
        test::write_text(dir_ / bundle / "VERSION", bundle == std::string("app") ? "0.2.0" : "0.3.0");
        write_marker(dir_ / bundle);
    }
    // Packing "." from inside `new` puts the bundle's files at the top of the archive, with no
    // enclosing folder.
    auto tarred = platform::run_and_capture({"tar", "--create", "--gzip", "--file", (dir_ / "new.tar.gz").string(),
                                             "--directory", (dir_ / "new").string(), "."});
    ASSERT_TRUE(tarred && tarred->status.success());
    const std::string archive = test::read_text(dir_ / "new.tar.gz");
    // Captured by reference and filled in after the server has started, because the feed has to
    // contain that server's own address. No request arrives before it is complete: the preferences
    // name this feed only later.
    Json feed;
    update_server_.server().Get("/feed.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(to_compact_json(feed), "application/json");
    });
    update_server_.server().Get("/new.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(archive, "application/gzip");
    });
    update_server_.start();
    feed = {{"latest", "0.3.0"}, {"releases", Json::array()}, {"version", "0.3.0"}};
    // The entry is keyed by the target of the running build, so the test works on whichever
    // platform it was built for. The signature covers the exact archive bytes served above,
    // carries the version text, and is base64 encoded for the feed.
    feed["platforms"][update::update_target()] = {
        {"url", update_server_.url("/new.tar.gz")},
        {"signature", base64_encode(test::sign_minisig(key, archive, "version:0.3.0"))}};
    auto prefs = settings::load_prefs(dir_.path());
    prefs.releases_url = update_server_.url("/feed.json");
    ASSERT_TRUE(settings::save_prefs(dir_.path(), prefs));

    // The callbacks may run on a pool thread, so the list is guarded for them and for the final
    // read.
    std::mutex mutex;
    std::vector<std::string> events;
    UpdateInstallEnv env{"0.2.0", key.setting(), dir_.path(), dir_ / "app/qrv", {},
                         [&](const std::filesystem::path& program) {
                             std::lock_guard lock(mutex);
                             events.push_back("restart " + program.string());
                         }};
    CommandTable table;
    table.set_body("updates_install", [&](CommandCall& call) { return updates_install_command(env, call); });
    {
        // The pool gets its own scope so that it is destroyed before the events are read. A reply
        // sent while the responder is being torn down would then still be in the list.
        WorkerPool pool;
        ASSERT_TRUE(invoke_handler(table, pool, CommandCall{"updates_install", Json::object(), nullptr},
                                   Responder("updates_install", [&](Result<Json> reply) {
                                       std::lock_guard lock(mutex);
                                       events.push_back(reply ? "reply " + to_compact_json(*reply)
                                                              : "error " + reply.error().message);
                                   })));
        // Waits at most ten minutes (600000 ms) for the install, so a stuck one fails the test
        // instead of hanging it.
        ASSERT_TRUE(pool.wait_idle(10 * 60 * 1000));
    }  // the pool and with it the call's responder are gone
    std::lock_guard lock(mutex);
    // Comparing the whole list proves both halves: exactly one restart, and neither a reply nor an
    // error entry.
    EXPECT_EQ(events, (std::vector<std::string>{"restart " + (dir_ / "app/qrv").string()}));
    // The new version is in the old folder, so the update was made in place.
    EXPECT_EQ(test::read_text(dir_ / "app/VERSION"), "0.3.0");
}

}  // namespace
}  // namespace qrv::shell

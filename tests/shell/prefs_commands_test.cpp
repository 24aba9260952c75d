/*
 * Checks reading and saving preferences through the commands, and how a save steers usage sharing.
 * Each test points the data folder at a temporary one, so the stored file can be written, compared
 * and damaged freely. A save goes through three steps whose order matters: the arguments are
 * parsed, the file is written, and only then does the telemetry switch follow the new value. An
 * error at either of the first two must leave all later state as it was.
 */
#include "shell/prefs_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/prefs.h"
#include "telemetry/handle.h"
#include "telemetry/telemetry.h"
#include "temp_dir.h"

namespace qrv::shell {
namespace {
namespace fs = std::filesystem;

TEST(PrefsGet, DefaultsWithoutAFileAndTheStoredRecordOtherwise) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    auto reply = prefs_get(Json::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(to_compact_json(*reply), settings::serialize_prefs(settings::default_prefs()));
    EXPECT_EQ((*reply)["share_usage_data"], true);
    EXPECT_EQ((*reply)["language"], "system");

    test::write_text(dir / "prefs.json", "{\"language\":\"de\",\"tile_size\":256}");
    // An argument the command does not know is ignored rather than refused.
    reply = prefs_get(Json::parse(R"({"jobId":"ignored"})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["language"], "de");
    EXPECT_EQ((*reply)["tile_size"], 256);

    // A file that can't be parsed gives the defaults, not an error.
    test::write_text(dir / "prefs.json", "not json");
    EXPECT_EQ(to_compact_json(*prefs_get(Json::object())), settings::serialize_prefs(settings::default_prefs()));
}

TEST(PrefsSet, WritesTheWholeRecordAsSent) {
    struct Case {
        const char* name;
        const char* args;
        std::string error;  // empty: succeeds
    };
    const Case cases[] = {
        {"one key", R"({"prefs":{"share_usage_data":false}})", ""},
        {"extra key", R"({"prefs":{"language":"ja","colour":"red"}})", ""},
        {"wrong type", R"({"prefs":{"tile_size":"256"}})",
         "invalid args `prefs` for command `prefs_set`: invalid type: string \"256\", expected u64"},
        {"fraction", R"({"prefs":{"tile_size":288.5}})",
         "invalid args `prefs` for command `prefs_set`: invalid type: floating point `288.5`, expected u64"},
        {"missing", R"({})",
         "invalid args `prefs` for command `prefs_set`: command prefs_set missing required key prefs"},
        {"null", R"({"prefs":null})",
         "invalid args `prefs` for command `prefs_set`: invalid type: null, expected struct Prefs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::ScopedEnv env("QRV_APP_DATA", (dir / "data").c_str());
        // Serves two ends: after a refused call the file must still hold exactly this text, and
        // after a successful one its "de" must not leak into the new record.
        const std::string before = "{\"language\":\"de\"}";
        test::write_text(dir / "data" / "prefs.json", before);
        auto reply = prefs_set(Json::parse(c.args));
        if (!c.error.empty()) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().message, c.error);
            EXPECT_EQ(test::read_text(dir / "data" / "prefs.json"), before);
            continue;
        }
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(*reply, Json(nullptr));
        // The expected record is read from the same arguments, so keys that were not sent take
        // their defaults. With only "share_usage_data" sent, the language becomes the default
        // instead of the stored "de".
        auto sent = settings::deserialize_prefs_value(Json::parse(c.args)["prefs"]);
        ASSERT_TRUE(sent);
        EXPECT_EQ(test::read_text(dir / "data" / "prefs.json"), settings::prefs_file_text(*sent));
        // Nothing merged from the earlier file.
        EXPECT_EQ(settings::load_prefs(dir / "data").language, sent->language);
    }
}

TEST(PrefsSet, SharingFollowsTheSavedValueOnlyAfterASuccessfulSave) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", (dir / "data").c_str());
    telemetry::WorkerOptions options;
    // Without the worker nothing else takes messages from the channel, so the test can count them
    // itself.
    options.start_worker = false;
    ASSERT_TRUE(telemetry::init_telemetry_with(dir / "telemetry", "0.2.0", true, {}, options));
    telemetry::Telemetry* t = telemetry::telemetry();
    ASSERT_NE(t, nullptr);
    auto& channel = *t->shared()->tx;
    // Empties the channel of whatever starting up has queued, so that the counts below cover the
    // saves alone.
    while (channel.try_recv()) {
    }
    // Drains the channel and counts the Clear messages in it, so each call reports only what has
    // arrived since the one before.
    auto clears = [&] {
        int count = 0;
        while (auto msg = channel.try_recv()) count += msg->kind == telemetry::TelemetryMsg::Kind::Clear;
        return count;
    };

    ASSERT_TRUE(prefs_set(Json::parse(R"({"prefs":{"share_usage_data":false}})")));
    EXPECT_FALSE(t->sharing());
    EXPECT_EQ(clears(), 1);
    // Saving anything else while sharing is off clears again.
    ASSERT_TRUE(prefs_set(Json::parse(R"({"prefs":{"share_usage_data":false,"language":"de"}})")));
    EXPECT_EQ(clears(), 1);
    // An empty record means defaults, and sharing is on by default. This save therefore switches
    // it back on, which sends no Clear.
    ASSERT_TRUE(prefs_set(Json::parse(R"({"prefs":{}})")));
    EXPECT_TRUE(t->sharing());
    EXPECT_EQ(clears(), 0);

    // A read-only folder: the save's error text, and the switch stays as it was.
    ASSERT_EQ(::chmod((dir / "data").c_str(), 0500), 0);
    // With mode 0500 the folder can be read but no file can be created in it. Write permission is
    // restored after the block, since without it the folder's contents can't be removed.
    if (::geteuid() != 0) {  // root writes anywhere
        auto failed = prefs_set(Json::parse(R"({"prefs":{"share_usage_data":false}})"));
        ASSERT_FALSE(failed);
        // 13 is EACCES on Linux, the error for missing permission.
        EXPECT_NE(failed.error().message.find("(os error 13)"), std::string::npos) << failed.error().message;
        // The refused save asked for sharing off, so a switch that moved before the write would
        // show here, along with a Clear for a choice that was never stored.
        EXPECT_TRUE(t->sharing());
        EXPECT_EQ(clears(), 0);
    }
    ::chmod((dir / "data").c_str(), 0700);
}

}  // namespace
}  // namespace qrv::shell

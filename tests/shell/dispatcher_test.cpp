/*
 * Tests the path of a page's command through the dispatcher: a name is looked up in the command
 * table, its body reads the arguments and runs at once or on the worker pool, and a Responder
 * carries the one reply back. Early tests put small probe bodies in the table to see argument
 * reading from outside; later ones register the program's own commands over a temporary data
 * folder. The rest cover unknown names, commands without a body, throwing bodies, withheld replies
 * and the rule that a Responder answers exactly once. Replies from the pool are awaited with a
 * time limit, so a lost one fails a test instead of hanging it.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "bounded_wait.h"
#include "fake_desktop.h"
#include "platform/desktop_open.h"
#include "shell/app_host.h"
#include "shell/command_args.h"
#include "shell/register_commands.h"
#include "temp_dir.h"

namespace qrv::shell {
namespace {

// The reply to `command`, waited for as long as a crowded machine may need; one that never comes
// fails the test, saying so, and reads as an error.
Result<Json> wait_reply(std::future<Result<Json>>& reply, const std::string& command) {
    // Calling get() straight away would block forever on a reply that never comes, so the limited
    // wait goes first. ADD_FAILURE records the failure without leaving the function, which still
    // has to return a value.
    if (reply.wait_for(test::kCrowdedMachineWait) != std::future_status::ready) {
        ADD_FAILURE() << "gave up after " << test::kCrowdedMachineWait.count() << " s waiting for the reply to "
                      << command;
        return make_error(ErrorCode::Other, "no reply to " + command);
    }
    return reply.get();
}

// Runs one call through the dispatcher and waits for its single reply.
struct Outcome {
    bool handled = false;
    // Stays empty when the name was not handled, so check handled before reading it.
    std::optional<Result<Json>> reply;
};

// Sends one call and, if the table knows the name, blocks until its reply arrives. The host
// pointer is null, so only bodies that don't use the host can be run through here.
Outcome call(const CommandTable& table, WorkerPool& pool, const std::string& name, const Json& args) {
    // Shared with the responder, which may outlive a wait that gave up.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    Outcome outcome;
    // The callback holds its own reference to the promise, so a late reply still has somewhere to
    // go after this function has returned.
    outcome.handled = invoke_handler(table, pool, CommandCall{name, args, nullptr},
                                     Responder(name, [promise](Result<Json> r) { promise->set_value(std::move(r)); }));
    if (outcome.handled) outcome.reply = wait_reply(future, name);
    return outcome;
}

// A table whose bodies read each argument kind, so the argument reading is seen through the
// dispatcher exactly as the page sees it.
CommandTable probe_table() {
    CommandTable table;
    table.set_body("probe_thumbs", [](CommandCall& c) -> Result<Json> {  // async: text, u64
        const CommandArgs a(c.args, c.name);
        auto path = a.text("path");
        // Arguments are read in order and the first error ends the body, so a call with both a
        // missing path and a bad count reports the path.
        if (!path) return path.error();
        auto count = a.u64("count");
        if (!count) return count.error();
        return Json(*count);
    });
    table.set_body("updates_snooze", [](CommandCall& c) -> Result<Json> {  // sync: i64
        const CommandArgs a(c.args, c.name);
        auto days = a.i64("days");
        if (!days) return days.error();
        return Json(*days);
    });
    table.set_body("track", [](CommandCall& c) -> Result<Json> {  // sync: text, JSON
        const CommandArgs a(c.args, c.name);
        auto event = a.text("event");
        if (!event) return event.error();
        // json() takes any value, null included, and fails only when the key is missing. That
        // differs from the optional readers below, which treat a missing key and null alike.
        auto props = a.json("props");
        if (!props) return props.error();
        return *props;
    });
    table.set_body("pick_save_path", [](CommandCall& c) -> Result<Json> {  // async: text, text?
        const CommandArgs a(c.args, c.name);
        auto name = a.text("defaultName");
        if (!name) return name.error();
        auto dir = a.optional_text("dir");
        if (!dir) return dir.error();
        // There are two layers here: the Result says whether the argument was valid, the optional
        // inside it whether one was given. The first star opens the Result, the second the
        // optional.
        return *dir ? Json(**dir) : Json("none");
    });
    table.set_body("run_upscale", [](CommandCall& c) -> Result<Json> {  // async: number?
        const CommandArgs a(c.args, c.name);
        auto trim = a.optional_number("trimStart");
        if (!trim) return trim.error();
        // The value is read as a floating point number, so the integer 2 comes back as 2.0.
        return *trim ? Json(**trim) : Json("none");
    });
    table.set_body("delete_previews", [](CommandCall& c) -> Result<Json> {  // sync: texts
        const CommandArgs a(c.args, c.name);
        // The second argument is the largest list length allowed: two texts pass, three are an
        // error.
        auto ids = a.texts("ids", 2);
        if (!ids) return ids.error();
        return Json(ids->size());
    });
    return table;
}

struct Case {
    const char* command;
    const char* args_json;
    const char* reply;  // compact JSON of the value, or the error text when `fails`
    bool fails;
};

// The big numbers sit at the edges of the types: 18446744073709551615 is the largest u64 and
// passes, while 9223372036854775808 is one more than the largest i64 and fails. A number written
// with a point or an exponent is floating point even when whole, so 10.0 and 1e3 are refused, the
// latter shown as 1000.0. Arguments that are an array have no keys, so the first key read is
// reported missing. Keys that a body doesn't read, such as jobId for track, are ignored.
const Case kCases[] = {
    {"probe_thumbs", R"({"path":"a.mp4","count":10})", "10", false},
    {"probe_thumbs", R"({"path":"a.mp4","count":18446744073709551615})", "18446744073709551615", false},
    {"probe_thumbs", R"({"path":"a.mp4","count":10.5})",
     "invalid args `count` for command `probe_thumbs`: invalid type: floating point `10.5`, expected u64", true},
    {"probe_thumbs", R"({"path":"a.mp4","count":10.0})",
     "invalid args `count` for command `probe_thumbs`: invalid type: floating point `10.0`, expected u64", true},
    {"probe_thumbs", R"({"path":"a.mp4","count":1e3})",
     "invalid args `count` for command `probe_thumbs`: invalid type: floating point `1000.0`, expected u64", true},
    {"probe_thumbs", R"({"path":"a.mp4","count":-1})",
     "invalid args `count` for command `probe_thumbs`: invalid value: integer `-1`, expected u64", true},
    {"probe_thumbs", R"({"path":"a.mp4","count":"10"})",
     "invalid args `count` for command `probe_thumbs`: invalid type: string \"10\", expected u64", true},
    {"probe_thumbs", R"({"path":"a.mp4"})",
     "invalid args `count` for command `probe_thumbs`: command probe_thumbs missing required key count", true},
    {"probe_thumbs", R"({"count":"x"})",
     "invalid args `path` for command `probe_thumbs`: command probe_thumbs missing required key path", true},
    {"probe_thumbs", R"([1,2])",
     "invalid args `path` for command `probe_thumbs`: command probe_thumbs missing required key path", true},
    {"probe_thumbs", R"({"path":null,"count":1})",
     "invalid args `path` for command `probe_thumbs`: invalid type: null, expected a string", true},
    {"updates_snooze", R"({"days":-3})", "-3", false},
    {"updates_snooze", R"({"days":0})", "0", false},
    {"updates_snooze", R"({"days":1.5})",
     "invalid args `days` for command `updates_snooze`: invalid type: floating point `1.5`, expected i64", true},
    {"updates_snooze", R"({"days":9223372036854775808})",
     "invalid args `days` for command `updates_snooze`: invalid value: integer `9223372036854775808`, expected i64",
     true},
    {"track", R"({})", "invalid args `event` for command `track`: command track missing required key event", true},
    {"track", R"({"event":"x"})", "invalid args `props` for command `track`: command track missing required key props",
     true},
    {"track", R"({"event":"x","props":null})", "null", false},
    {"track", R"({"event":"x","props":{"a":1},"jobId":"ignored"})", R"({"a":1})", false},
    {"pick_save_path", R"({"defaultName":"a.mp4"})", R"("none")", false},
    {"pick_save_path", R"({"defaultName":"a.mp4","dir":null})", R"("none")", false},
    {"pick_save_path", R"({"defaultName":"a.mp4","dir":"/v"})", R"("/v")", false},
    {"pick_save_path", R"({"defaultName":"a.mp4","dir":5})",
     "invalid args `dir` for command `pick_save_path`: invalid type: integer `5`, expected a string", true},
    {"run_upscale", R"({})", R"("none")", false},
    {"run_upscale", R"({"trimStart":null})", R"("none")", false},
    {"run_upscale", R"({"trimStart":2})", "2.0", false},
    {"run_upscale", R"({"trimStart":true})",
     "invalid args `trimStart` for command `run_upscale`: invalid type: boolean `true`, expected f64", true},
    {"delete_previews", R"({"ids":[]})", "0", false},
    {"delete_previews", R"({"ids":["a",1]})",
     "invalid args `ids` for command `delete_previews`: invalid type: integer `1`, expected a string", true},
    {"delete_previews", R"({"ids":["a","b"]})", "2", false},
    {"delete_previews", R"({"ids":["a","b","c"]})",
     "invalid args `ids` for command `delete_previews`: invalid length 3, expected at most 2 texts", true},
};

TEST(Dispatcher, ReadsArgumentsAsTheTableSays) {
    const CommandTable table = probe_table();
    WorkerPool pool(4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args_json);
        auto args = parse_json(c.args_json);
        // Parsing has to succeed before the call, as the result is dereferenced right below.
        ASSERT_TRUE(args.has_value());
        Outcome outcome = call(table, pool, c.command, *args);
        ASSERT_TRUE(outcome.handled);
        const Result<Json>& reply = *outcome.reply;
        if (c.fails) {
            ASSERT_FALSE(reply.has_value());
            // The whole error text is compared, so changing the wording of an argument error means
            // changing the table above too.
            EXPECT_EQ(reply.error().message, c.reply);
        } else {
            ASSERT_TRUE(reply.has_value()) << reply.error().message;
            EXPECT_EQ(to_compact_json(*reply), c.reply);
        }
    }
}

// A host that accepts every request and does nothing, so that real command bodies can run without
// a window.
class QuietAppHost final : public AppHost {
public:
    void emit(std::string_view, const Json&) override {}
    void allow_output(const std::filesystem::path&) override {}
    Status allow_media_file(const std::filesystem::path&) override { return {}; }
    Status allow_media_folder(const std::filesystem::path&) override { return {}; }
    void send_channel(std::uint64_t, const Json&) override {}
    Status set_window_layout(const WindowLayout&) override { return {}; }
};

// Builds a list of numbered texts: a count of 3 with the prefix "model-" gives model-0, model-1
// and model-2.
Json texts(std::size_t count, const std::string& prefix) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(prefix + std::to_string(i));
    return list;
}

// The program's own command table, its data folder a temporary one.
struct RealCommands {
    // The order of these members matters. The folder must exist before the variable that holds its
    // path, and the variable must be set before the constructor body registers the commands.
    // Destruction runs the other way, so the variable is let go before the folder.
    test::TempDir dir;
    test::ScopedEnv data{"QRV_APP_DATA", dir.path().c_str()};
    CommandTable table;
    WorkerPool pool{2};
    QuietAppHost host;

    RealCommands() { register_commands(table); }

    // The reply to one call, waited for.
    Result<Json> call(const std::string& command, const Json& args) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto reply = promise->get_future();
        EXPECT_TRUE(invoke_handler(table, pool, CommandCall{command, args, &host},
                                   Responder(command, [promise](Result<Json> r) { promise->set_value(std::move(r)); })));
        return wait_reply(reply, command);
    }
};

// Every count and list the commands take is bounded by what the page can use: beyond it the call
// is an argument error before any work starts.
TEST(Dispatcher, CountsAndListsOfTheTableAreBounded) {
    RealCommands commands;
    // Fills in every other argument with a plain value, so that the length of the reserved list
    // alone decides whether the call is refused.
    const auto export_path = [](std::size_t reserved) {
        return Json{{"dir", "/none"}, {"stem", "c"}, {"model", "m"}, {"ext", "mp4"},
                    {"reserved", texts(reserved, "/none/c_")}};
    };
    struct Case {
        std::string command;
        Json args;
        std::string error;  // empty: the arguments are taken
    };
    // Where a limit has two rows, one sits on it and one just past it: 100 and 101 thumbnails,
    // 10000 and 10001 texts. The count 9223372036854775807 checks that a huge number is refused by
    // the same limit and not cut down to a smaller one.
    const Case cases[] = {
        {"probe_thumbs", {{"path", "/none.mp4"}, {"count", 101u}},
         "invalid args `count` for command `probe_thumbs`: invalid value: integer `101`, expected a u64 of at most 100"},
        {"probe_thumbs", {{"path", "/none.mp4"}, {"count", 9223372036854775807u}},
         "invalid args `count` for command `probe_thumbs`: invalid value: integer `9223372036854775807`, expected a u64 "
         "of at most 100"},
        {"probe_thumbs", {{"path", "/none.mp4"}, {"count", 100u}}, ""},
        {"delete_previews", {{"ids", texts(10001, "preview-")}},
         "invalid args `ids` for command `delete_previews`: invalid length 10001, expected at most 10000 texts"},
        {"delete_previews", {{"ids", texts(10000, "preview-")}}, ""},
        {"next_export_path", export_path(10001),
         "invalid args `reserved` for command `next_export_path`: invalid length 10001, expected at most 10000 texts"},
        {"next_export_path", export_path(10000), ""},
        {"models_apply", {{"selected", texts(257, "model-")}},
         "invalid args `selected` for command `models_apply`: invalid length 257, expected at most 256 texts"},
    };
    for (const auto& c : cases) {
        // The expected error is part of the trace because several rows use the same command.
        SCOPED_TRACE(c.command + " " + c.error);
        const Result<Json> result = commands.call(c.command, c.args);
        if (c.error.empty()) {
            // Taken: whatever the body answers, it is not an argument error.
            EXPECT_TRUE(result || !result.error().message.starts_with("invalid args")) << result.error().message;
        } else {
            ASSERT_FALSE(result);
            // The code is checked along with the text, since callers can tell an argument error
            // from a failed job by it.
            EXPECT_EQ(result.error().code, ErrorCode::Invalid);
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

// A path or text from the page that reaches the system is refused when it holds a NUL, which
// would cut it short there: the check reads one name, the system opens another.
TEST(Dispatcher, TextsHoldingANulAreRefusedBeforeAnyWork) {
    RealCommands commands;
    const test::TempDir& dir = commands.dir;
    // Built by length because a literal "\0" added to a string would be read as a C string and add
    // nothing.
    const std::string nul(1, '\0');
    // The input really exists, so a body that looked only at the part before the NUL would find a
    // file and carry on.
    test::write_text(dir / "in.mp4", "not a video");
    // The output reads as a name ending in .mp4, but a system call would stop at the NUL and use
    // the file "name". The other arguments are filled in so that the error has to come from the
    // output.
    const Json upscale = {{"jobId", "j"},          {"input", (dir / "in.mp4").string()},
                          {"output", (dir / "name").string() + nul + ".mp4"},
                          {"modelName", ""},       {"scale", 1u},
                          {"outW", 64u},           {"outH", 48u},
                          {"codec", "h264"},       {"audio", "none"},
                          {"fx", nullptr}};
    struct Case {
        std::string command;
        Json args;
        std::string key;
    };
    // The NUL may sit deep inside an argument: in the second text of a list, or in a field of the
    // prefs object. The error still names the argument as the page passed it, so models_dir is
    // reported under "prefs".
    const Case cases[] = {
        {"run_upscale", upscale, "output"},
        {"probe_video", {{"path", (dir / "in.mp4").string() + nul + ".mp4"}, {"restoring", true}}, "path"},
        {"make_proxy", {{"path", (dir / "in.mp4").string() + nul}}, "path"},
        {"delete_previews", {{"ids", {"a", "b" + nul}}}, "ids"},
        {"next_export_path",
         {{"dir", dir.path().string() + nul}, {"stem", "c"}, {"model", "m"}, {"ext", "mp4"}, {"reserved", Json::array()}},
         "dir"},
        {"prefs_set", {{"prefs", {{"models_dir", (dir / "models").string() + nul + "x"}}}}, "prefs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Result<Json> result = commands.call(c.command, c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::Invalid);
        EXPECT_EQ(result.error().message, "invalid args `" + c.key + "` for command `" + c.command +
                                              "`: invalid value: a string holding a NUL character, expected one without");
    }
    // Nothing was written under the name before the NUL, nor any settings.
    EXPECT_FALSE(std::filesystem::exists(dir / "name"));
    // The data folder of these commands is the same temporary folder, so a settings file written
    // by prefs_set would appear here.
    EXPECT_FALSE(std::filesystem::exists(dir / "prefs.json"));
}

// "Show in folder" with no file manager on the session bus opens the folder holding the file, and
// only when that is a folder: xdg-open runs whatever it is handed, a script or a .desktop launcher
// too. The command replies null either way.
TEST(ShowInFinder, OpensOnlyAnExistingFolder) {
    RealCommands commands;
    const test::TempDir files;
    test::write_text(files / "run.sh", "#!/bin/sh\ntouch ran\n");
    // The script is made executable so that it could really run if it were handed to the opener.
    ASSERT_EQ(::chmod((files / "run.sh").c_str(), 0755), 0);
    test::write_text(files / "app.desktop", "[Desktop Entry]\nType=Application\nExec=touch ran\n");
    test::write_text(files / "notes.txt", "notes");
    std::filesystem::create_directory(files / "clips");
    // The fake file manager gives no answer, which forces each call on to the fallback of opening
    // a folder.
    const test::FakeDesktop desktop(/*file_manager_answers=*/false);
    struct Case {
        std::string path;
        std::string opened;  // what xdg-open is handed; empty: nothing is opened
    };
    // In the first three rows the part before the last slash is a file, and in the fourth it
    // doesn't exist, so nothing may be opened. In the last row the clip itself is missing but its
    // folder is there, which is enough: the folder is opened, with a trailing slash.
    const Case cases[] = {
        {(files / "run.sh").string() + "/x", ""},
        {(files / "app.desktop").string() + "/anything.mp4", ""},
        {(files / "notes.txt").string() + "/", ""},
        {(files / "missing" / "clip.mp4").string(), ""},
        {(files / "clips" / "clip.mp4").string(), (files / "clips").string() + "/"},
    };
    // Polls the log instead of reading it once, so a program that is recorded only after the
    // command has replied is still seen.
    const auto logged = [&](const std::string& line) {
        return test::wait_until(
            [&] {
                // The calls are kept in a local variable so that begin and end belong to the same
                // list.
                const auto calls = desktop.calls_so_far();
                return std::find(calls.begin(), calls.end(), line) != calls.end();
            },
            line + " was logged");
    };
    std::vector<std::string> opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<Json> reply = commands.call("show_in_finder", {{"path", c.path}});
        // A file that can't be shown is not reported to the page as an error, so the log is the
        // only place where the rows differ.
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_TRUE(reply->is_null());
        // The file manager was asked last over dbus-send; the folder would be opened right after.
        EXPECT_TRUE(logged("dbus-send\t--session\t--print-reply\t--reply-timeout=5000\t"
                           "--dest=org.freedesktop.FileManager1\t/org/freedesktop/FileManager1\t"
                           "org.freedesktop.FileManager1.ShowItems\tarray:string:" +
                           platform::file_uri(c.path) + "\tstring:"));
        // There is no line to wait for when nothing should be opened; the comparison after the
        // loop covers those rows.
        if (c.opened.empty()) continue;
        opened.push_back("xdg-open\t" + c.opened);
        EXPECT_TRUE(logged(opened.back()));
    }
    // Gathers every xdg-open call of the whole run. Comparing the full list catches a launch that
    // should not have happened, which waiting for expected lines can't do.
    std::vector<std::string> handed;
    for (const auto& line : desktop.calls_so_far()) {
        if (line.starts_with("xdg-open")) handed.push_back(line);
    }
    EXPECT_EQ(handed, opened);
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
    const CommandTable table;
    WorkerPool pool(1);
    // Names are matched exactly: a different case, a trailing space, a missing last letter and the
    // empty name all fail to find app_version.
    for (const char* name : {"nope", "App_version", "app_version ", "app_versio", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(table, pool, name, Json::object()).handled);
    }
    EXPECT_EQ(not_found_text("App_version"), "command App_version not found");
}

TEST(Dispatcher, TableHoldsTheFortyThreeCommandsInOrder) {
    const CommandTable table;
    ASSERT_EQ(table.entries().size(), 43u);
    for (std::size_t i = 1; i < table.entries().size(); ++i) {
        // The comparison is strict, so it proves that no name appears twice as well as that they
        // are sorted. A new command has to go in at its sorted place, and the count above has to
        // change with it.
        EXPECT_LT(table.entries()[i - 1].name, table.entries()[i].name);
    }
    EXPECT_EQ(table.find("run_upscale")->mode, CommandMode::Async);
    // ffprobe may take a while: the window never waits for it.
    EXPECT_EQ(table.find("probe_video")->mode, CommandMode::Async);
}

// A new table already knows the command names but has no bodies. Such a call is handled, and
// answered with an error, unlike an unknown name, which is not handled at all.
TEST(Dispatcher, CommandsWithoutBodySayTheyAreNotAvailable) {
    const CommandTable table;
    WorkerPool pool(1);
    Outcome outcome = call(table, pool, "updates_check", Json::object());
    ASSERT_TRUE(outcome.handled);
    ASSERT_FALSE(outcome.reply->has_value());
    EXPECT_EQ(outcome.reply->error().message, "command updates_check is not available yet");
}

TEST(Dispatcher, SyncCommandsReplyBeforeReturning) {
    CommandTable table;
    table.set_body("app_version", [](CommandCall&) -> Result<Json> { return Json("0.2.0"); });
    WorkerPool pool(1);
    bool replied = false;
    EXPECT_TRUE(invoke_handler(table, pool, CommandCall{"app_version", Json::object(), nullptr},
                               Responder("app_version", [&](Result<Json> r) { replied = r.has_value(); })));
    // The plain bool is read with no wait, which works only because a sync body runs and replies
    // on the calling thread before invoke_handler returns.
    EXPECT_TRUE(replied);
}

TEST(Dispatcher, FailedAsyncTaskStillReplies) {
    CommandTable table;
    table.set_body("make_proxy", [](CommandCall&) -> Result<Json> { throw std::runtime_error("boom"); });
    // The extra function supplies the reply when the body throws. Here the page gets a normal
    // catalogue with an empty model list and an error field, while make_proxy, which has none,
    // gets an error reply.
    table.set_body(
        "models_catalog", [](CommandCall&) -> Result<Json> { throw std::runtime_error("boom"); },
        [](const std::string&) -> Result<Json> { return Json::parse(R"({"models":[],"fetch_error":"catalogue task failed"})"); });
    WorkerPool pool(2);
    Outcome proxy = call(table, pool, "make_proxy", Json::object());
    ASSERT_FALSE(proxy.reply->has_value());
    // The text between "task " and " panicked: boom" is left unchecked; only the two ends are
    // fixed.
    EXPECT_TRUE(proxy.reply->error().message.starts_with("task ")) << proxy.reply->error().message;
    EXPECT_TRUE(proxy.reply->error().message.ends_with(" panicked: boom")) << proxy.reply->error().message;
    Outcome catalog = call(table, pool, "models_catalog", Json::object());
    ASSERT_TRUE(catalog.reply->has_value());
    EXPECT_EQ(to_compact_json(**catalog.reply), R"({"models":[],"fetch_error":"catalogue task failed"})");
}

TEST(Dispatcher, ManyAsyncCallsAreEachAnsweredOnce) {
    CommandTable table;
    table.set_body("auth_refresh", [](CommandCall&) -> Result<Json> { return Json(nullptr); });
    WorkerPool pool(4);
    // Four workers may reply at the same moment, so the counter is atomic.
    std::atomic<int> replies{0};
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(invoke_handler(table, pool, CommandCall{"auth_refresh", Json::object(), nullptr},
                                   Responder("auth_refresh", [&](Result<Json>) { ++replies; })));
    }
    ASSERT_TRUE(pool.wait_idle(10000));
    // An exact count catches a lost reply as well as one sent twice.
    EXPECT_EQ(replies.load(), 50);
}

// A body may withhold its success (the program restarts instead); its failures still reply.
TEST(Dispatcher, AWithheldSuccessIsNeverAnsweredButAFailureIs) {
    // Written by the test and read by the body on a worker thread, hence atomic.
    std::atomic<bool> fail{false};
    CommandTable table;
    table.set_body("updates_install", [&](CommandCall& c) -> Result<Json> {
        // Set before the outcome is known: the flag holds back a success only, so the failure on
        // the next line still reaches the page.
        c.withhold_success_reply = true;
        if (fail) return make_error(ErrorCode::Io, "download failed");
        return Json(nullptr);
    });
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        fail = failing;
        // Declared outside the inner block so that it outlives the pool whose worker fills it. The
        // list is read once the pool is gone.
        std::vector<std::string> replies;
        {
            WorkerPool pool(1);
            ASSERT_TRUE(invoke_handler(table, pool, CommandCall{"updates_install", Json::object(), nullptr},
                                       Responder("updates_install", [&](Result<Json> r) {
                                           replies.push_back(r ? to_compact_json(*r) : r.error().message);
                                       })));
            ASSERT_TRUE(pool.wait_idle(60000));
        }
        // A withheld success must leave the list empty, without even the message that a Responder
        // sends when it is dropped unanswered.
        EXPECT_EQ(replies, failing ? std::vector<std::string>{"download failed"} : std::vector<std::string>{});
    }
}

TEST(Responder, AnswersOnceAndNeverStaysSilent) {
    int count = 0;
    std::string last;
    {
        Responder responder("x", [&](Result<Json> r) {
            ++count;
            last = r ? to_compact_json(*r) : r.error().message;
        });
        responder.reply(Json(1));
        responder.reply(Json(2));
    }
    // Checked after the block, so this also shows that destroying a Responder that has replied
    // sends nothing more. The first reply wins and the second is ignored.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(last, "1");
    { Responder dropped("x", [&](Result<Json> r) { last = r.error().message; }); }
    // A Responder destroyed without a reply sends this error itself, so that the page isn't left
    // waiting.
    EXPECT_EQ(last, "command x ended without a reply");
}

}  // namespace
}  // namespace qrv::shell

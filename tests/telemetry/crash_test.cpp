/*
 * Crashes a separate child program on purpose and checks the report it leaves in a temporary
 * directory, since a real crash would end the test program too. run_child takes a mode that picks
 * the crash and an "on" or "off" for sharing, and hands back how the child ended. Then only_report
 * converts what was left, insists on a single JSON file and parses it into an Event, and
 * expect_crash_props checks the fields that do not depend on the mode. The child must have ended
 * before the directory is read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "platform/process.h"
#include "telemetry/crash_report.h"
#include "telemetry/event.h"
#include "temp_dir.h"

namespace qrv::telemetry {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Matches by name prefix alone, so a file counts whether or not it has been converted to JSON yet,
// and other files in the directory are passed over.
std::vector<fs::path> crash_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("telemetry-crash-")) out.push_back(entry.path());
    return out;
}

platform::ExitStatus run_child(const fs::path& dir, const std::string& mode, const std::string& share,
                               std::vector<std::string> env = {}) {
    // The child is looked up beside the running test executable, so both must be placed in the
    // same directory.
    const fs::path child = platform::executable_dir() / "qrv_telemetry_crash_child";
    platform::SpawnOptions options;
    options.env = std::move(env);
    auto result = platform::run_and_capture({child.string(), dir.string(), mode, share}, options, nullptr,
                                            std::chrono::seconds(30));
    // The message is read only on failure, as a successful result holds no error. The test goes on
    // after this check, with a default ExitStatus as the answer.
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? result->status : platform::ExitStatus{};
}

// Conversion runs before the listing, whichever form the crash left, so callers need not know
// whether the child wrote JSON itself or a file meant for the next start.
Event only_report(const fs::path& dir) {
    convert_native_crash_files(dir);
    auto files = crash_files(dir);
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return {};
    EXPECT_TRUE(files[0].filename().string().ends_with(".json"));
    auto text = read_file(files[0]).value_or("");
    auto event = deserialize_event(text);
    EXPECT_TRUE(event) << text;
    EXPECT_EQ(serialize_event(*event), text);  // compact, fixed member order
    EXPECT_EQ(files[0].filename().string(), "telemetry-crash-" + event->uuid + ".json");
    return event ? *event : Event{};
}

void expect_crash_props(const Event& e) {
    EXPECT_EQ(e.name, "$exception");
    const Json& p = e.props;
    EXPECT_EQ(p["$exception_level"], "fatal");
    EXPECT_EQ(p["handled"], false);
    EXPECT_EQ(p["source"], "cpp_panic");
    const Json& ex = p["$exception_list"][0];
    EXPECT_EQ(ex["type"], "Panic");
    EXPECT_EQ(ex["mechanism"]["type"], "cpp_panic");
    EXPECT_EQ(ex["mechanism"]["handled"], false);
    // An ASSERT in a helper leaves only the helper: the frame checks below are skipped, but the
    // calling test goes on.
    ASSERT_TRUE(ex.contains("stacktrace"));
    // 36 characters is the length of a UUID written out: 32 hex digits and 4 hyphens.
    EXPECT_EQ(p["install_id"].get<std::string>().size(), 36u);
    // The crash machinery itself never shows up as a frame.
    for (const auto& f : ex["stacktrace"]["frames"])
        EXPECT_FALSE(f["function"].get<std::string>().starts_with("qrv::platform::")) << f.dump();
}

// Compares only the start of the name, so a caller may leave out the parameter list, as the signal
// test does with "qrv::crash_child::write_through".
bool has_frame(const Event& e, const std::string& function_prefix) {
    for (const auto& f : e.props["$exception_list"][0]["stacktrace"]["frames"])
        if (f["function"].get<std::string>().starts_with(function_prefix)) return true;
    return false;
}

TEST(CrashHook, UncaughtExceptionWritesFullReport) {
    TempDir dir;
    auto status = run_child(dir.path(), "throw", "on");
    // Writing the report must not swallow the crash: an uncaught exception still has to end the
    // process through abort.
    EXPECT_EQ(status.signal(), SIGABRT);
    Event e = only_report(dir.path());
    expect_crash_props(e);
    EXPECT_EQ(e.distinct_id, "user_42");
    EXPECT_EQ(e.user_id, std::optional<std::string>("user_42"));
    EXPECT_EQ(e.props["locale"], "de");
    // The value keeps the exception's type and the words up to "value:", while the error's own
    // text is cut down to its class, here <not_found>.
    EXPECT_EQ(e.props["$exception_list"][0]["value"],
              "std::runtime_error: called `Result::unwrap()` on an `Err` value: <not_found>");
    EXPECT_TRUE(has_frame(e, "qrv::crash_child::open_project(int)"));
    EXPECT_EQ(e.props["$exception_list"][0]["stacktrace"]["frames"][0]["lang"], "cpp");
}

TEST(CrashHook, ReportTextsAreScrubbed) {
    TempDir dir;
    // HOME is handed to the child only, so the test program's own environment stays as it is.
    run_child(dir.path(), "throw-path", "on", {"HOME=/home/alice"});
    Event e = only_report(dir.path());
    expect_crash_props(e);
    EXPECT_EQ(e.props["$exception_list"][0]["value"],
              "std::runtime_error: cannot open <path> for <email> (token <redacted>)");
    EXPECT_TRUE(has_frame(e, "qrv::crash_child::import_video(char const*)"));
}

TEST(CrashHook, FatalSignalLeavesReportForNextStart) {
    for (const char* mode : {"segv", "abort"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        auto status = run_child(dir.path(), mode, "on");
        // Only asks that some signal ended the child; which one it was is checked through the
        // report's value further down.
        EXPECT_TRUE(status.signal());
        Event e = only_report(dir.path());
        expect_crash_props(e);
        // A report from a signal carries the install id in place of the user, unlike the "throw"
        // mode above, which names user_42.
        EXPECT_EQ(e.distinct_id, e.props["install_id"]);
        EXPECT_FALSE(e.user_id);
        const std::string value = e.props["$exception_list"][0]["value"];
        EXPECT_EQ(value, std::string(mode) == "segv" ? "fatal signal SIGSEGV" : "fatal signal SIGABRT");
        EXPECT_TRUE(has_frame(e, std::string(mode) == "segv" ? "qrv::crash_child::write_through"
                                                             : "qrv::crash_child::give_up"));
    }
}

// A thread waiting for a lock it holds itself would never get it, so this report does without the
// user, locale and session. The exception, its stack and the install id must still be there.
TEST(CrashHook, LockHeldByCrashingThreadGivesReducedReport) {
    TempDir dir;
    run_child(dir.path(), "locked-throw", "on");
    Event e = only_report(dir.path());
    expect_crash_props(e);
    EXPECT_EQ(e.distinct_id, e.props["install_id"]);
    EXPECT_FALSE(e.user_id);
    EXPECT_FALSE(e.props.contains("locale"));
    EXPECT_FALSE(e.props.contains("$session_id"));
}

TEST(CrashHook, SharingOffWritesNothing) {
    for (const char* mode : {"throw", "segv"}) {
        TempDir dir;
        auto status = run_child(dir.path(), mode, "off");
        EXPECT_TRUE(status.signal());
        // Converting first makes the check cover both routes: neither a finished JSON report nor a
        // file waiting for conversion may be left.
        convert_native_crash_files(dir.path());
        EXPECT_TRUE(crash_files(dir.path()).empty()) << mode;
    }
}

}  // namespace
}  // namespace qrv::telemetry

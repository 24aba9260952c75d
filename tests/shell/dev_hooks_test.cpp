/*
 * Tests the development hooks, which turn QRV_ environment variables into events sent to the page
 * at fixed delays. The variables are read into DevVars, plan_dev_hooks turns those into hooks with
 * a delay and a list of events, and start_dev_hooks emits them through an event sink. Planning is
 * compared as text without any waiting; only the start test uses real time. The log command, which
 * has its own variable, is tested last.
 */
#include "shell/dev_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bounded_wait.h"
#include "temp_dir.h"

namespace qrv::shell {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(SplitDevList, KeepsNonEmptyPiecesExactly) {
    struct Case {
        std::string value;
        std::vector<std::string> pieces;
    };
    // Empty pieces vanish but spaces stay, so the path after ", " keeps its leading space.
    const Case cases[] = {
        {"", {}},
        {",,a,,b,", {"a", "b"}},
        {"/v/a.mp4, /v/b.mp4", {"/v/a.mp4", " /v/b.mp4"}},
        {"x", {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(split_dev_list(c.value), c.pieces);
    }
}

// Writes one line for each hook, its delay in milliseconds followed by its events, so that a whole
// plan can be compared as one string, e.g. "2000 dev-state=[1,2]".
std::string describe(const std::vector<DevHook>& hooks) {
    std::string text;
    for (const auto& hook : hooks) {
        text += std::to_string(hook.delay.count());
        for (const auto& e : hook.events) text += " " + e.name + "=" + to_compact_json(e.payload);
        text += "\n";
    }
    return text;
}

TEST(PlanDevHooks, EventsDelaysAndPayloads) {
    struct Case {
        const char* name;
        DevVars vars;
        std::string plan;
    };
    // State travels inside import-paths when an import is set, and gets its own hook at 2000 only
    // when there is none. Text that is not JSON becomes null in the first case and drops the hook
    // in the second. Auth is split at colons into action, email and code: missing parts become
    // empty and a fourth is ignored. Export and preview share the hook at 3500, export first.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"empty import", {.import_paths = ""}, "1500 import-paths={\"paths\":[],\"state\":null}\n"},
        {"import with state", {.import_paths = "a,b", .state = R"({"x":1})"},
         "1500 import-paths={\"paths\":[\"a\",\"b\"],\"state\":{\"x\":1}}\n"},
        {"import with bad state", {.import_paths = "a", .state = "{"},
         "1500 import-paths={\"paths\":[\"a\"],\"state\":null}\n"},
        {"state alone", {.state = "[1,2]"}, "2000 dev-state=[1,2]\n"},
        {"bad state alone", {.state = "nope"}, ""},
        {"auth full", {.auth = "verify:a@b.c:123456:extra"},
         "2500 dev-auth={\"action\":\"verify\",\"email\":\"a@b.c\",\"code\":\"123456\"}\n"},
        {"auth two pieces", {.auth = "send:a@b.c"}, "2500 dev-auth={\"action\":\"send\",\"email\":\"a@b.c\",\"code\":\"\"}\n"},
        {"auth no colon", {.auth = "send"}, "2500 dev-auth={\"action\":\"send\",\"email\":\"\",\"code\":\"\"}\n"},
        {"auth empty email", {.auth = "verify::99"}, "2500 dev-auth={\"action\":\"verify\",\"email\":\"\",\"code\":\"99\"}\n"},
        {"models", {.models_apply = ",x4,,anime,"}, "3000 dev-models-apply={\"ids\":[\"x4\",\"anime\"]}\n"},
        {"export and preview", {.export_path = "/o/out.mp4", .preview = true},
         "3500 dev-export={\"output\":\"/o/out.mp4\"} dev-preview={}\n"},
        {"preview alone", {.preview = true}, "3500 dev-preview={}\n"},
        {"swatch alone", {.swatch = true}, ""},
        {"start order", {.import_paths = "a", .state = "1", .auth = "send", .models_apply = "m", .export_path = "o"},
         "1500 import-paths={\"paths\":[\"a\"],\"state\":1}\n"
         "2500 dev-auth={\"action\":\"send\",\"email\":\"\",\"code\":\"\"}\n"
         "3000 dev-models-apply={\"ids\":[\"m\"]}\n3500 dev-export={\"output\":\"o\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(plan_dev_hooks(c.vars)), c.plan);
    }
    // An import counts here even when its list is empty, since it is the variable being set that
    // matters.
    EXPECT_TRUE(wants_dev_window_size({.import_paths = ""}));
    EXPECT_TRUE(wants_dev_window_size({.swatch = true}));
    EXPECT_FALSE(wants_dev_window_size({.state = "1", .preview = true}));
}

TEST(TakeDevVars, ReadsSetValuesAndKeepsTheSignInCodeFromChildren) {
    test::ScopedEnv import("QRV_IMPORT", "");
    test::ScopedEnv state("QRV_STATE", nullptr);
    test::ScopedEnv auth("QRV_AUTH", "verify:a@b.c:123456");
    // Preview is switched on by the variable being present, so even "0" turns it on.
    test::ScopedEnv preview("QRV_PREVIEW", "0");
    test::ScopedEnv bad("QRV_EXPORT", "/o/\xff.mp4");  // not UTF-8: unset
    const DevVars vars = take_dev_vars();
    EXPECT_EQ(vars.import_paths, std::optional<std::string>(""));
    EXPECT_FALSE(vars.state);
    EXPECT_EQ(vars.auth, std::optional<std::string>("verify:a@b.c:123456"));
    EXPECT_FALSE(vars.export_path);
    EXPECT_TRUE(vars.preview);
    EXPECT_FALSE(vars.swatch);
    // Reading the variables also removes this one from the environment, so that processes started
    // later do not inherit the code.
    EXPECT_EQ(std::getenv("QRV_AUTH"), nullptr);
}

// Records each event with the time it came, counted from `start`.
struct RecordingSink final : catalog::EventSink {
    void emit(std::string_view event, const Json& payload) override {
        // Hooks emit from their own threads, so the list needs the lock.
        std::lock_guard lock(mutex);
        seen.push_back({std::string(event) + "=" + to_compact_json(payload),
                        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)});
    }
    // Taken when the sink is built, before any hook starts, so a recorded time can't come out
    // shorter than the hook's delay.
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::vector<std::pair<std::string, milliseconds>> seen;
};

// Each hook's events come from its own thread, none before its delay, one hook's events in their order.
// (Which hook comes first on a busy machine is the scheduler's; the page gets them in emission order.)
TEST(StartDevHooks, EachHookEmitsItsEventsAfterItsDelay) {
    auto sink = std::make_shared<RecordingSink>();
    auto hooks = plan_dev_hooks({.import_paths = "a", .auth = "send:x@y.z", .export_path = "o", .preview = true});
    // The planned 1500, 2500 and 3500 are divided by 5, which keeps the order and shortens the
    // wait.
    for (auto& hook : hooks) hook.delay /= 5;  // 300 ms, 500 ms, 700 ms
    start_dev_hooks(std::move(hooks), sink);
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard lock(sink->mutex);
            return sink->seen.size() == 4;
        },
        "the hooks emitted all 4 events"));
    std::lock_guard lock(sink->mutex);
    std::map<std::string, milliseconds> at;
    // The map sorts by event text and loses arrival order, so the events of the shared hook are
    // also kept in a list.
    std::vector<std::string> export_hook;
    for (const auto& [event, when] : sink->seen) {
        at[event] = when;
        if (event.starts_with("dev-export") || event.starts_with("dev-preview")) export_hook.push_back(event);
    }
    // An event that never came is created by the lookup with 0 ms, so it fails the comparison.
    EXPECT_GE(at["import-paths={\"paths\":[\"a\"],\"state\":null}"], milliseconds(300));
    EXPECT_GE(at["dev-auth={\"action\":\"send\",\"email\":\"x@y.z\",\"code\":\"\"}"], milliseconds(500));
    EXPECT_EQ(export_hook, (std::vector<std::string>{"dev-export={\"output\":\"o\"}", "dev-preview={}"}));
    EXPECT_GE(at["dev-export={\"output\":\"o\"}"], milliseconds(700));
}

TEST(DevHarnessActive, ImportOrStateSet) {
    struct Case {
        const char* import;
        const char* state;
        bool active;
    };
    // An empty value counts as set, while one that is not UTF-8 counts as unset.
    const Case cases[] = {{nullptr, nullptr, false}, {"", nullptr, true}, {nullptr, "x", true}, {"\xff", nullptr, false}};
    for (const auto& c : cases) {
        test::ScopedEnv import("QRV_IMPORT", c.import);
        test::ScopedEnv state("QRV_STATE", c.state);
        EXPECT_EQ(dev_harness_active(), c.active);
    }
}

TEST(DevLog, AppendsLinesOnlyWhenLogIsSet) {
    test::TempDir dir;
    {
        test::ScopedEnv log("QRV_LOG", nullptr);
        // With no log file set, the call still succeeds and replies null.
        EXPECT_EQ(*dev_log(Json{{"msg", "dropped"}}), Json(nullptr));
    }
    test::ScopedEnv log("QRV_LOG", (dir / "dev.log").c_str());
    ASSERT_TRUE(dev_log(Json{{"msg", "first"}}));
    ASSERT_TRUE(dev_log(Json{{"msg", "second line"}}));
    EXPECT_EQ(test::read_text(dir / "dev.log"), "first\nsecond line\n");
    {
        test::ScopedEnv missing("QRV_LOG", (dir / "no" / "such" / "dev.log").c_str());
        auto reply = dev_log(Json{{"msg", "x"}});
        // A log file that cannot be opened is no error for the caller, and its missing folders are
        // not created.
        ASSERT_TRUE(reply);
        EXPECT_FALSE(fs::exists(dir / "no"));
    }
    // The message has to be a string; a number is refused rather than converted.
    auto wrong = dev_log(Json{{"msg", 1}});
    ASSERT_FALSE(wrong);
}

}  // namespace
}  // namespace qrv::shell

/*
 * Tests the telemetry handle without its worker: calls go in, and the test takes the resulting
 * messages straight from the channel. What must outlast a run, namely the install id, the
 * first-open flag and the announced users, is kept in telemetry.json, so making a second handle on
 * the same directory plays the program's next start. Sharing, session and report limits decide
 * whether a call leaves a message at all. The shutdown tests at the end cover the one call that
 * waits, first with nobody answering and then with a thread acting as the worker.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "bounded_wait.h"
#include "telemetry/handle.h"
#include "telemetry/telemetry.h"
#include "temp_dir.h"

namespace qrv::telemetry {
namespace {

using test::TempDir;

WorkerOptions no_worker(std::function<std::int64_t()> clock = {}) {
    WorkerOptions o;
    o.start_worker = false;  // the test reads the channel itself
    o.system_ms = std::move(clock);
    return o;
}

// Each call reads the directory's identity file anew, so tests use a second call on the same
// directory as a restart.
std::unique_ptr<Telemetry> make(const TempDir& dir, bool share = true, std::function<std::int64_t()> clock = {}) {
    return telemetry_new(dir.path(), "1.0.0", TelemetryConfig{}, share, no_worker(std::move(clock)));
}

// Drops messages that are not events, such as the Clear sent when sharing is turned off, and
// leaves the channel empty for the next step.
std::vector<Event> drain(Telemetry& t) {
    std::vector<Event> out;
    while (auto msg = t.shared()->tx->try_recv())
        if (msg->kind == TelemetryMsg::Kind::Event) out.push_back(*msg->event);
    return out;
}

// Reads the file and not the handle, to prove that a change has already been saved.
Persisted stored(const TempDir& dir) { return parse_persisted(read_file(dir / "telemetry.json").value_or("")); }

TEST(Identity, CreatedKeptOrRepaired) {
    TempDir dir;
    auto first = make(dir);
    EXPECT_EQ(first->install_id().size(), 36u);
    EXPECT_EQ(stored(dir).install_id, first->install_id());

    // 36 '#' characters are no UUID, yet the id is kept: the length is what counts here, and
    // replacing it would make a known installation look new.
    const std::string odd36(36, '#');
    test::write_text(dir / "telemetry.json", R"({"install_id":")" + odd36 + R"(","first_open_sent":true,"identified":["a"]})");
    EXPECT_EQ(make(dir)->install_id(), odd36);

    // At 35 characters the id is replaced, but the flag and the user list beside it survive.
    // Losing them would announce the first open and the users a second time.
    test::write_text(dir / "telemetry.json",
                     R"({"install_id":")" + std::string(35, 'x') + R"(","first_open_sent":true,"identified":["a"],"junk":1})");
    auto repaired = make(dir);
    EXPECT_EQ(repaired->install_id().size(), 36u);
    EXPECT_NE(repaired->install_id(), std::string(35, 'x'));
    Persisted p = stored(dir);
    EXPECT_TRUE(p.first_open_sent);
    EXPECT_EQ(p.identified, std::vector<std::string>{"a"});
    EXPECT_EQ(read_file(dir / "telemetry.json").value().find(' '), std::string::npos);

    test::write_text(dir / "telemetry.json", R"({"install_id":5})");
    EXPECT_EQ(parse_persisted(R"({"install_id":5})").install_id, "");
}

// Start-up goes on whatever sits in the identity file's place: a fresh id replaces it.
TEST(Identity, HostileFileGivesAFreshId) {
    TempDir dir;
    // The id in this file has the right length, but the 100000 nested arrays around it make the
    // file unacceptable. Reading it must end in a refusal and not in an exhausted stack.
    test::write_text(dir / "telemetry.json",
                     R"({"install_id":")" + std::string(36, 'a') + R"(","identified":[)" + std::string(100000, '[') +
                         std::string(100000, ']') + "]}");
    EXPECT_EQ(make(dir)->install_id().size(), 36u);
    // This second start must keep away from the planted id too.
    EXPECT_NE(make(dir)->install_id(), std::string(36, 'a'));
    TempDir fifo_dir;
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does here, so a plain open would hang start-up.
    ASSERT_EQ(::mkfifo((fifo_dir / "telemetry.json").c_str(), 0600), 0);
    EXPECT_EQ(make(fifo_dir)->install_id().size(), 36u);
}

TEST(AppOpened, OncePerRunFirstOpenOncePerInstall) {
    TempDir dir;
    {
        auto t = make(dir);
        // A screen name that is not on the list is sent as "other" and an unknown property is
        // dropped. The second call adds no event, even with a valid screen.
        t->track_from_ui("app_opened", {{"screen", "nowhere"}, {"bogus", 1}});
        t->track_from_ui("app_opened", {{"screen", "models"}});
        auto events = drain(*t);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].props["first_open"], true);
        EXPECT_EQ(events[0].props["screen"], "other");
        EXPECT_FALSE(events[0].props.contains("bogus"));
        EXPECT_TRUE(stored(dir).first_open_sent);
    }
    // A new run sends app_opened again, but the saved flag now makes first_open false.
    auto t = make(dir);
    t->track_from_ui("app_opened", Json::object());
    auto events = drain(*t);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].props["first_open"], false);
}

TEST(Identify, AnnouncesEachUserOncePerInstallation) {
    TempDir dir;
    {
        auto t = make(dir);
        t->identify("user_1");
        auto events = drain(*t);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "$identify");
        EXPECT_EQ(events[0].distinct_id, "user_1");
        // The first user is tied to the install id used until then. The second user below gets no
        // such link, or two people would be joined through one installation.
        EXPECT_EQ(events[0].props["$anon_distinct_id"], t->install_id());
        t->identify("user-2");
        events = drain(*t);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_FALSE(events[0].props.contains("$anon_distinct_id"));
        EXPECT_EQ(events[0].props["signed_in"], true);
    }
    auto t = make(dir);
    // The user is already in the saved list, so a restart announces nothing.
    t->identify("user_1");
    EXPECT_TRUE(drain(*t).empty());
    EXPECT_EQ(stored(dir).identified, (std::vector<std::string>{"user_1", "user-2"}));
}

TEST(Identify, InvalidIdsStayAnonymousButSignedIn) {
    TempDir dir;
    auto t = make(dir);
    // A dot is not accepted in an id, and 65 characters are one too many; the 64 tried at the end
    // still pass.
    for (const std::string& id : {std::string("a.b"), std::string(65, 'a')}) {
        t->identify(id);
        EXPECT_TRUE(drain(*t).empty());
        // The refused id itself never shows up: the event goes out under the install id with no
        // user, and only signed_in tells that somebody is there.
        t->capture("probe", Json::object());
        auto events = drain(*t);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].distinct_id, t->install_id());
        EXPECT_FALSE(events[0].user_id);
        EXPECT_EQ(events[0].props["signed_in"], true);
    }
    t->identify(std::string(64, 'a'));
    EXPECT_EQ(drain(*t).size(), 1u);
}

TEST(Identify, SharingOffRecordsNothingUntilOn) {
    TempDir dir;
    auto t = make(dir, false);
    t->identify("user_1");
    EXPECT_TRUE(drain(*t).empty());
    // The user must not be noted as announced while sharing is off, or the identify call after
    // turning it on would stay silent.
    EXPECT_TRUE(stored(dir).identified.empty());
    t->set_sharing(true);
    t->identify("user_1");
    EXPECT_EQ(drain(*t).size(), 1u);
}

TEST(Session, RollsAfterThirtyMinutes) {
    TempDir dir;
    // Declared before the handle, whose clock refers to it, so that it outlives the handle.
    std::atomic<std::int64_t> now{1'700'000'000'123};
    auto t = make(dir, true, [&] { return now.load(); });
    t->capture("a", Json::object());
    // Exactly 30 minutes, 1800000 ms, still belongs to the same session; the step before "c" is
    // one millisecond longer and starts a new one.
    now += 1'800'000;
    t->capture("b", Json::object());
    now += 1'800'001;
    t->capture("c", Json::object());
    now -= 5'000'000;  // a clock that went backwards keeps the session
    t->capture("d", Json::object());
    auto e = drain(*t);
    ASSERT_EQ(e.size(), 4u);
    // The session number is its start in whole seconds: 1700000000123 ms without the last three
    // digits.
    EXPECT_EQ(e[0].session_id, 1'700'000'000);
    EXPECT_EQ(e[0].props["$session_id"], e[1].props["$session_id"]);
    EXPECT_NE(e[1].props["$session_id"], e[2].props["$session_id"]);
    EXPECT_EQ(e[2].props["$session_id"], e[3].props["$session_id"]);
    // Version 7 of the start millisecond: 0x018bcfe56800 + 123 = 018bcfe5-687b.
    const std::string sid = e[0].props["$session_id"];
    EXPECT_EQ(sid.substr(0, 13), "018bcfe5-687b");
    // Position 14 follows the first two groups and their hyphens, 8 + 1 + 4 + 1 characters, and
    // holds the UUID's version digit.
    EXPECT_EQ(sid[14], '7');
    EXPECT_EQ(e[0].ts_ms, 1'700'000'000'123);
    EXPECT_EQ(e[0].props["locale"], "en");
    EXPECT_EQ(e[0].props["install_id"], t->install_id());
}

TEST(SuperProperties, LocaleAndModels) {
    TempDir dir;
    auto t = make(dir);
    struct Case { const char* code; const char* stored; };
    // Codes are compared with case, so "EN" is "other". So is "fr", which is not on the list.
    for (Case c : {Case{"de", "de"}, Case{"EN", "other"}, Case{"fr", "other"}, Case{"system", "system"}}) {
        t->set_locale(c.code);
        t->capture("x", Json::object());
        EXPECT_EQ(drain(*t)[0].props["locale"], c.stored);
    }
    t->set_installed_models({"Bad-Id", "good-1"});
    // The id with capitals is refused, and three fixed names are added after the installed models.
    EXPECT_EQ(t->shared()->state.known_models,
              (std::vector<std::string>{"good-1", "face", "face-detector", "flow"}));
    t->track("model_selected", {{"model", "good-1"}});
    EXPECT_EQ(drain(*t)[0].props["model"], "good-1");
}

TEST(Capture, SharingOffDropsAndFullChannelDrops) {
    TempDir dir;
    auto t = make(dir);
    t->set_sharing(false);
    t->track("export_started", Json::object());
    t->track_from_ui("app_opened", Json::object());
    // Turning sharing off queues a Clear, and that is the only message: neither tracking call may
    // add one.
    auto msg = t->shared()->tx->try_recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->kind, TelemetryMsg::Kind::Clear);
    EXPECT_FALSE(t->shared()->tx->try_recv());
    // The dropped app_opened must not count as sent, or the run would never report it once sharing
    // is on.
    EXPECT_FALSE(t->shared()->state.app_opened_sent);
    t->set_sharing(true);
    // More than the channel holds: the surplus is dropped and the caller does not block. The count
    // below also shows that turning sharing on left no message of its own, which would have taken
    // the place of an event.
    for (int i = 0; i < 600; ++i) t->capture("x", Json::object());
    EXPECT_EQ(drain(*t).size(), kChannelCapacity);
}

TEST(ExceptionReports, LimitsPerRunAndFingerprint) {
    TempDir dir;
    auto t = make(dir);
    t->set_sharing(false);
    // Reports refused while sharing is off must not use up the limits tested below.
    for (int i = 0; i < 10; ++i) t->capture_command_error("off", "decode");
    t->set_sharing(true);
    drain(*t);
    // Same command and same class make one fingerprint, and only 5 of the 7 reports pass.
    for (int i = 0; i < 7; ++i) t->capture_command_error("probe_video", "decode");
    EXPECT_EQ(drain(*t).size(), 5u);
    // Sixty different fingerprints, but a run sends 50 reports at most: the 5 above leave room for
    // 45.
    for (int i = 0; i < 60; ++i) t->capture_command_error("cmd" + std::to_string(i), "other");
    EXPECT_EQ(drain(*t).size(), 45u);
}

TEST(ExceptionReports, CommandRejectionSendsOnlyTheClass) {
    TempDir dir;
    auto t = make(dir);
    // For the kind "command" the text is used only to find the class and is then dropped, as it
    // may hold paths. The last check searches the whole event for a piece of it.
    t->capture_js_error("command", "ffprobe failed on /home/me/secret.mp4", "");
    auto e = drain(*t);
    ASSERT_EQ(e.size(), 1u);
    const Json& p = e[0].props;
    EXPECT_EQ(p["command"], "js_rejection");
    EXPECT_EQ(p["error_code"], "decode");
    EXPECT_EQ(p["$exception_level"], "error");
    EXPECT_EQ(p["handled"], true);
    const Json& ex = p["$exception_list"][0];
    EXPECT_EQ(ex["type"], "CommandError");
    EXPECT_EQ(ex["value"], "js_rejection: decode");
    EXPECT_FALSE(ex.contains("stacktrace"));
    EXPECT_EQ(e[0].props.dump().find("secret"), std::string::npos);

    // Another kind keeps its type, read from the message, and counts as fatal because nothing
    // handled it.
    t->capture_js_error("error", "TypeError: boom", "f@qrv://localhost/a.js:1:2");
    e = drain(*t);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].props["$exception_list"][0]["type"], "TypeError");
    EXPECT_EQ(e[0].props["$exception_level"], "fatal");
}

// With no worker to answer, shutdown gives up after its own short wait, never one of the worker's
// longer ones (a request's time-out), and the program's exit goes on.
TEST(Shutdown, ReturnsWhenWorkerNeverAnswers) {
    TempDir dir;
    WorkerOptions options = no_worker();
    // Pins the default, as the checks at the end measure against this value.
    EXPECT_EQ(options.shutdown_wait, std::chrono::milliseconds(500));
    // Every other wait far beyond the test's bound.
    for (auto* other : {&options.recv_wait, &options.min_interval, &options.first_backoff, &options.max_backoff,
                        &options.request_timeout}) {
        *other = std::chrono::hours(1);
    }
    // Shared with the hook, because a detached thread may still call it after this test has
    // returned.
    auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
    options.on_shutdown_wait = [waits](std::chrono::milliseconds wait) { waits->push_back(wait); };
    // The thread holds its own share, so the handle stays alive if the test gives up first.
    const std::shared_ptr<Telemetry> t = telemetry_new(dir.path(), "1.0.0", TelemetryConfig{}, true, options);
    // The stopping thread owns what it touches: should shutdown never return, the test says so and
    // leaves it behind rather than waiting on a join for ever.
    std::packaged_task<std::chrono::steady_clock::duration()> stop([t] {
        const auto start = std::chrono::steady_clock::now();
        t->shutdown();
        return std::chrono::steady_clock::now() - start;
    });
    auto took = stop.get_future();
    std::thread stopper(std::move(stop));
    if (took.wait_for(test::kCrowdedMachineWait) != std::future_status::ready) {
        stopper.detach();
        FAIL() << "gave up after " << test::kCrowdedMachineWait.count() << " s waiting for shutdown to return";
    }
    stopper.join();  // its task has returned
    // The wait read after the thread's end, which the future's readiness orders.
    EXPECT_EQ(*waits, std::vector<std::chrono::milliseconds>{options.shutdown_wait});
    // The time is taken inside the thread, so the start of the thread does not count. Returning
    // sooner than the wait would mean that shutdown did not wait for the answer.
    EXPECT_GE(took.get(), options.shutdown_wait);
    // The request stays in the channel because nobody read it, which proves that it was sent.
    auto msg = t->shared()->tx->try_recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->kind, TelemetryMsg::Kind::Shutdown);
}

// A full channel still gets the stop request: shutdown waits for room (within its one wait) rather
// than giving up at once, so a worker busy with a backlog saves its queue before the program ends.
TEST(Shutdown, WaitsForRoomInAFullChannel) {
    TempDir dir;
    WorkerOptions options = no_worker();
    options.shutdown_wait = std::chrono::milliseconds(300);
    auto t = telemetry_new(dir.path(), "1.0.0", TelemetryConfig{}, true, options);
    MsgChannel& channel = *t->shared()->tx;
    // Sends until the channel refuses and returns how many fitted in. Clear messages serve as the
    // backlog, since they can be told apart from the Shutdown.
    auto fill = [&] {
        std::size_t queued = 0;
        while (channel.try_send(TelemetryMsg{TelemetryMsg::Kind::Clear, nullptr, nullptr}) == TrySend::Sent) ++queued;
        return queued;
    };
    ASSERT_EQ(fill(), channel.capacity());

    // Nobody makes room: the whole wait is spent, and nothing queued is lost or pushed aside.
    const auto start = std::chrono::steady_clock::now();
    t->shutdown();
    // Time spent proves that shutdown waited for room. The count after it proves that it did not
    // make room by throwing a queued message out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, options.shutdown_wait);
    std::size_t left = 0;
    while (auto msg = channel.try_recv()) {
        EXPECT_EQ(msg->kind, TelemetryMsg::Kind::Clear);
        ++left;
    }
    EXPECT_EQ(left, channel.capacity());

    // A worker working through the backlog receives the stop request after it and answers it.
    t->shared()->options.shutdown_wait = test::kCrowdedMachineWait;
    ASSERT_EQ(fill(), channel.capacity());
    std::size_t before_stop = 0;
    bool answered = false;
    // The counter and the flag are plain variables: the worker writes them, and the test reads
    // them only after the join.
    std::jthread worker([&] {
        while (auto msg = channel.recv()) {
            if (msg->kind != TelemetryMsg::Kind::Shutdown) {
                ++before_stop;
                continue;
            }
            // The answer goes back through the message's own channel, and it is what lets shutdown
            // return before its wait is over.
            answered = msg->ack->try_send(true) == TrySend::Sent;
            return;
        }
    });
    // The channel is full at this point, so the request gets in only once the worker has taken
    // something out. The wait was raised above because a slow machine may need long for that; an
    // answer ends it early.
    t->shutdown();
    channel.close();  // a worker still waiting (no stop request came) ends too
    worker.join();
    EXPECT_TRUE(answered) << "the stop request did not reach the worker within "
                          << test::kCrowdedMachineWait.count() << " s";
    // The request queued last must also arrive last, after the whole backlog, or a worker would
    // stop with messages still unread.
    EXPECT_EQ(before_stop, channel.capacity());
}

}  // namespace
}  // namespace qrv::telemetry

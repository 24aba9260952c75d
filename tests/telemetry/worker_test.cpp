/*
 * Exercises event delivery from queue to server, including retries, saved queues and crash files.
 * Most tests build a TelemetryWorker and call its steps on the test thread, so time and order are
 * under their control: events are queued, flush_pass or flush_check sends them to a ScriptedSink
 * on loopback, and the queues and a temporary folder are inspected. The WorkerThread tests instead
 * go through telemetry_new and the real thread, where they have to wait for the sink or shut down
 * before they look at results.
 */
#include "telemetry/worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/file_io.h"
#include "bounded_wait.h"
#include "loopback_server.h"
#include "telemetry/handle.h"
#include "telemetry/telemetry.h"
#include "temp_dir.h"

namespace qrv::telemetry {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::TempDir;

// One fixed time serves as both the worker's clock and the default event time, so ages are exact
// and no event expires during a slow run.
constexpr std::int64_t kNow = 1'700'000'000'000;

bool fs_exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }

// The number i decides the uuid, so two events with the same i are duplicates to the queue. A
// given user also becomes the distinct_id, which puts the event into another GA identity.
Event event(int i, std::int64_t ts = kNow, std::optional<std::string> user = std::nullopt) {
    Event e;
    e.name = "app_opened";
    e.uuid = "uuid-" + std::to_string(i);
    e.ts_ms = ts;
    e.distinct_id = user.value_or("install");
    e.user_id = user;
    e.session_id = ts / 1000;
    e.props = {{"install_id", "install"}};
    return e;
}

// Short polling and sending intervals keep the thread tests quick, while the fixed clock and
// made-up system values make the results the same on any machine.
WorkerOptions fast_options() {
    WorkerOptions o;
    o.recv_wait = 20ms;
    o.min_interval = 50ms;
    // Answers from the loopback sink and the worker's last save can be slow on a crowded machine.
    o.request_timeout = test::kCrowdedMachineWait;
    o.shutdown_wait = test::kCrowdedMachineWait;
    o.system_ms = [] { return kNow; };
    o.system_props = [](const std::string& v) {
        SystemProps s;
        s.app_version = v;
        s.os_version = "Test OS";
        s.chip = "Test CPU";
        s.ram_gb = "16";
        return s;
    };
    return o;
}

// A sink that answers each POST with the next status of a script (the last one repeats).
struct ScriptedSink {
    LoopbackServer server;
    std::mutex mutex;
    std::vector<int> statuses;
    std::vector<Json> bodies;
    std::vector<std::string> targets;
    // To be set before the first request, since the handler reads it without taking the lock.
    std::chrono::milliseconds delay{0};

    // Both routes share one handler, so a script can play PostHog or GA; the worker's URL picks
    // which.
    explicit ScriptedSink(std::vector<int> script) : statuses(std::move(script)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            int status;
            {
                // The lock ends before the sleep below, so count() is not held up while a slow
                // answer is pending.
                std::lock_guard lock(mutex);
                bodies.push_back(Json::parse(req.body));
                targets.push_back(req.target);
                // With the script {200, 429} the first request takes 200 and removes it, and every
                // later one gets 429. The script must hold at least one status, because back() is
                // undefined on an empty vector.
                status = statuses.size() > 1 ? statuses.front() : statuses.back();
                if (statuses.size() > 1) statuses.erase(statuses.begin());
            }
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            res.status = status;
            res.set_content("{}", "application/json");
        };
        server.server().Post("/batch/", handler);
        server.server().Post("/collect", handler);
        server.start();
    }
    // Requests are counted when they arrive, before the answer goes out, so a higher count does
    // not mean that the worker has already handled the response.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }
};

TelemetryWorker posthog_worker(const TempDir& dir, const std::string& url, WorkerOptions o = fast_options()) {
    TelemetryConfig config{url, "phc_testkey", std::nullopt};
    TelemetryWorker w = make_worker(dir.path(), "1.0.0", config, std::move(o));
    // Reads the callback from w.options because o has been moved from by now. The batch test
    // expects the "Test OS" value set here.
    w.system_props = w.options.system_props("1.0.0");
    return w;
}

TEST(PushBounded, DropsDuplicatesAndOldest) {
    std::deque<Event> q;
    // One more than the queue holds: the push of uuid-500 forces out uuid-0, leaving uuid-1 in
    // front.
    for (int i = 0; i < 501; ++i) push_bounded(q, event(i));
    EXPECT_EQ(q.size(), 500u);
    EXPECT_EQ(q.front().uuid, "uuid-1");
    // Uuid-7 is still waiting, so the new copy is discarded rather than replacing the old one or
    // pushing out uuid-1.
    push_bounded(q, event(7));
    EXPECT_EQ(q.size(), 500u);
    EXPECT_EQ(q.back().uuid, "uuid-500");
}

TEST(FlushPass, PosthogStatuses) {
    std::atomic<bool> on{true};
    struct Case { std::vector<int> script; std::size_t events; std::size_t left; bool failed; std::size_t requests; };
    // A batch holds up to 100 events, so 150 need two requests. In the last case the first 100 are
    // delivered and the remaining 50 stay queued after the 429.
    const Case cases[] = {
        {{200}, 150, 0, false, 2},
        {{400, 200}, 150, 0, false, 2},   // rejected batch lost, the pass goes on
        {{503}, 150, 150, true, 1},       // kept, the pass stops
        {{200, 429}, 150, 50, true, 2},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScriptedSink sink(c.script);
        TelemetryWorker w = posthog_worker(dir, sink.server.url("/batch/"));
        for (std::size_t i = 0; i < c.events; ++i) push_bounded(w.ph, event(static_cast<int>(i)));
        // Taken before the pass, so the lower bound on next_send holds however long the requests
        // take.
        const auto before = std::chrono::steady_clock::now();
        flush_pass(w, on);
        EXPECT_EQ(w.ph.size(), c.left);
        EXPECT_EQ(sink.count(), c.requests);
        if (c.failed) {
            EXPECT_GE(w.next_send, before + 10s);
            // The field holds the pause for the next failure: this one used 10 s, then the value
            // doubled.
            EXPECT_EQ(w.backoff, 20s);
        } else {
            // A batch rejected with 400 does not count as a failure of the service, so the pause
            // stays at its starting value.
            EXPECT_EQ(w.backoff, 10s);
        }
        // The file mirrors the queue: it exists after a pass only if events are still waiting.
        EXPECT_EQ(fs_exists(dir / "telemetry-queue.json"), c.left > 0);
    }
}

TEST(FlushPass, BatchBodyAndBackoffGrowth) {
    std::atomic<bool> on{true};
    TempDir dir;
    ScriptedSink sink({503});
    TelemetryWorker w = posthog_worker(dir, sink.server.url("/batch/"));
    push_bounded(w.ph, event(1));
    std::vector<std::chrono::milliseconds> pauses;
    // Calling flush_pass directly ignores next_send, so eight failures need no real waiting. Each
    // pause is recorded before the pass that uses it. Doubling 320 s would give 640 s, which is
    // capped at 600 s.
    for (int i = 0; i < 8; ++i) {
        pauses.push_back(w.backoff);
        flush_pass(w, on);
    }
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s}));
    // The bodies are filled on the server's thread, so the lock is held for as long as the
    // reference into them is used.
    std::lock_guard lock(sink.mutex);
    const Json& body = sink.bodies.front();
    EXPECT_EQ(body["api_key"], "phc_testkey");
    EXPECT_EQ(body["batch"][0]["uuid"], "uuid-1");
    EXPECT_EQ(body["batch"][0]["properties"]["os_version"], "Test OS");
}

TEST(FlushPass, RefusedConnectionKeepsEvents) {
    std::atomic<bool> on{true};
    TempDir dir;
    // Nothing listens on this port, so the connection is refused and no HTTP status ever arrives.
    // That has to be treated like a 503: keep the event and double the pause.
    const std::string url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/batch/";
    TelemetryWorker w = posthog_worker(dir, url);
    push_bounded(w.ph, event(1));
    flush_pass(w, on);
    EXPECT_EQ(w.ph.size(), 1u);
    EXPECT_EQ(w.backoff, 20s);
}

TEST(FlushPass, GaGroupsRetriesAndTimeouts) {
    std::atomic<bool> on{true};
    {
        TempDir dir;
        ScriptedSink sink({200});
        TelemetryConfig config{"", "", GaSink{sink.server.url("/collect"), "G-1", "s e"}};
        TelemetryWorker w = make_worker(dir.path(), "1.0.0", config, fast_options());
        w.system_props = w.options.system_props("1.0.0");
        queue_event(w, event(1));
        queue_event(w, event(2, kNow, "u2"));
        Event identify = event(3);
        identify.name = "$identify";
        // Three events are offered but only two are queued, since GA does not take "$identify".
        queue_event(w, identify);
        EXPECT_TRUE(w.ph.empty());  // no PostHog key: nothing is queued for it
        ASSERT_EQ(w.ga.size(), 2u);
        flush_pass(w, on);
        EXPECT_TRUE(w.ga.empty());
        std::lock_guard lock(sink.mutex);
        ASSERT_EQ(sink.bodies.size(), 2u);  // two identities, two requests
        EXPECT_EQ(sink.bodies[1]["user_id"], "u2");
        // The space in the secret has to arrive encoded in the request target.
        EXPECT_EQ(sink.targets[0], "/collect?measurement_id=G-1&api_secret=s%20e");
    }
    {
        TempDir dir;
        // A refused connection proves that the server never saw the event, so keeping it for
        // another try cannot count it twice.
        const std::string url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/collect";
        TelemetryConfig config{"", "", GaSink{url, "G-1", "s"}};
        TelemetryWorker w = make_worker(dir.path(), "1.0.0", config, fast_options());
        queue_event(w, event(1));
        flush_pass(w, on);
        EXPECT_EQ(w.ga.size(), 1u);  // could not connect: kept
        EXPECT_EQ(w.backoff, 20s);
    }
    {
        TempDir dir;
        ScriptedSink sink({200});
        // The answer takes 600 ms against a timeout of 150 ms. By then the server has already
        // received the request, so sending it again could count the event twice.
        sink.delay = 600ms;
        WorkerOptions o = fast_options();
        o.request_timeout = 150ms;
        TelemetryConfig config{"", "", GaSink{sink.server.url("/collect"), "G-1", "s"}};
        TelemetryWorker w = make_worker(dir.path(), "1.0.0", config, o);
        queue_event(w, event(1));
        flush_pass(w, on);
        EXPECT_TRUE(w.ga.empty());  // timed out: lost, not retried
        // The lost event does not lengthen the pause, unlike the refused connection above.
        EXPECT_EQ(w.backoff, 10s);
    }
}

TEST(FlushCheck, SmallQueuesWaitForTheInterval) {
    std::atomic<bool> on{true};
    TempDir dir;
    ScriptedSink sink({200});
    WorkerOptions o = fast_options();
    // Long enough that the interval cannot run out by itself during the test. The later checks
    // pass in a time computed from last_send instead of sleeping.
    o.min_interval = 10s;
    TelemetryWorker w = posthog_worker(dir, sink.server.url("/batch/"), o);
    for (int i = 0; i < 19; ++i) push_bounded(w.ph, event(i));
    const auto now = std::chrono::steady_clock::now();
    // With 19 events, one short of the 20 that trigger an immediate send, the interval still
    // applies.
    flush_check(w, on, now);
    EXPECT_EQ(sink.count(), 0u);
    // Exactly 10 s after the last send is enough; the limit is inclusive.
    flush_check(w, on, w.last_send + 10s);
    EXPECT_EQ(sink.count(), 1u);
    for (int i = 0; i < 20; ++i) push_bounded(w.ph, event(100 + i));
    flush_check(w, on, w.last_send + 1s);
    EXPECT_EQ(sink.count(), 2u);  // 20 waiting: no interval
    // A running pause outranks the size rule, so even 20 waiting events must not trigger a
    // request.
    w.next_send = w.last_send + 1h;
    for (int i = 0; i < 20; ++i) push_bounded(w.ph, event(200 + i));
    flush_check(w, on, w.last_send + 2s);
    EXPECT_EQ(sink.count(), 2u);  // backoff pause still running
}

TEST(Restore, AgeCutoffAndMalformedFiles) {
    TempDir dir;
    // An event exactly at the maximum age is kept, and one that is a single millisecond older is
    // dropped.
    const std::int64_t cutoff = kNow - kQueueMaxAgeMs;
    std::deque<Event> ph = {event(1, cutoff), event(2, cutoff - 1)};
    std::deque<Event> ga = {event(3)};
    test::write_text(dir / "telemetry-queue.json", serialize_queues(ph, ga));
    TelemetryWorker w = posthog_worker(dir, "https://example.invalid/batch/");
    restore_queues(w);
    ASSERT_EQ(w.ph.size(), 1u);
    EXPECT_EQ(w.ph[0].uuid, "uuid-1");
    EXPECT_TRUE(w.ga.empty());  // no GA settings: stored GA events dropped

    // A file that cannot be read back is set aside, so it never stops a start again.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Here the nesting hides inside the props of an otherwise complete event, so checking only the
    // outer shape would not catch it.
    const std::string deep_props = R"({"ph":[{"name":"x","uuid":"u","ts_ms":1,"distinct_id":"d","session_id":1,)"
                                   R"("props":{"a":)" + deep + "}}],\"ga\":[]}";
    // Covers a missing "ga" list, an event without its required fields, text that is not JSON, and
    // both deep files.
    for (const std::string& bad : {std::string(R"({"ph":[]})"), std::string(R"({"ph":[{"name":"x"}],"ga":[]})"),
                                   std::string("not json"), deep, deep_props}) {
        // Cut short because the deep inputs are over 200000 characters long.
        SCOPED_TRACE(bad.substr(0, 60));
        // Removes the previous round's copy, so the check below can only see the file set aside in
        // this round.
        std::filesystem::remove(dir / "telemetry-queue.json.bad");
        test::write_text(dir / "telemetry-queue.json", bad);
        TelemetryWorker fresh = posthog_worker(dir, "https://example.invalid/batch/");
        restore_queues(fresh);
        EXPECT_TRUE(fresh.ph.empty());
        // The original name must be free again; the mkfifo call after the loop would fail if a
        // file were still there.
        EXPECT_FALSE(fs_exists(dir / "telemetry-queue.json"));
        EXPECT_EQ(test::read_text(dir / "telemetry-queue.json.bad"), bad);
    }
    // Not a regular file: set aside without being read (a FIFO would block).
    ASSERT_EQ(::mkfifo((dir / "telemetry-queue.json").c_str(), 0600), 0);
    TelemetryWorker fifo = posthog_worker(dir, "https://example.invalid/batch/");
    restore_queues(fifo);
    EXPECT_FALSE(fs_exists(dir / "telemetry-queue.json"));
}

TEST(CrashFiles, HostileFilesAreSetAsideAndTheRestIngested) {
    TempDir dir;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    test::write_text(dir / "telemetry-crash-deep.json", deep);
    test::write_text(dir / "telemetry-crash-good.json", serialize_event(event(1)));
    // Reading through this link would never reach an end, so the file type has to be checked
    // before any content is read.
    std::filesystem::create_symlink("/dev/zero", dir / "telemetry-crash-zero.json");
    TelemetryWorker w = posthog_worker(dir, "https://example.invalid/batch/");
    ingest_crash_files(w);
    ASSERT_EQ(w.ph.size(), 1u);
    EXPECT_EQ(w.ph[0].uuid, "uuid-1");
    EXPECT_FALSE(fs_exists(dir / "telemetry-crash-good.json"));
    EXPECT_FALSE(fs_exists(dir / "telemetry-crash-deep.json"));
    EXPECT_EQ(test::read_text(dir / "telemetry-crash-deep.json.bad"), deep);
    // The link itself was renamed, not followed or copied.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "telemetry-crash-zero.json.bad"));
    ingest_crash_files(w);  // set-aside files are not taken again
    EXPECT_EQ(w.ph.size(), 1u);
    clear_queues(w);  // sharing turned off: they go with the rest
    EXPECT_FALSE(fs_exists(dir / "telemetry-crash-deep.json.bad"));
}

TEST(CrashFiles, IngestedTwentyAtATimeAndCleared) {
    TempDir dir;
    // With the broken file there are 26 candidates, more than one call takes, so two calls are
    // needed to get through them all.
    for (int i = 0; i < 25; ++i)
        test::write_text(dir / ("telemetry-crash-" + std::to_string(i) + ".json"), serialize_event(event(i)));
    test::write_text(dir / "telemetry-crash-broken.json", "{");
    // The .tmp ending marks a file that may still be being written. It holds a valid event, so a
    // count above 25 would show that it was wrongly ingested.
    test::write_text(dir / "telemetry-crash-x.tmp", serialize_event(event(99)));
    TelemetryWorker w = posthog_worker(dir, "https://example.invalid/batch/");
    ingest_crash_files(w);
    ingest_crash_files(w);
    EXPECT_EQ(w.ph.size(), 25u);
    EXPECT_TRUE(fs_exists(dir / "telemetry-crash-x.tmp"));
    EXPECT_FALSE(fs_exists(dir / "telemetry-crash-broken.json"));
    EXPECT_TRUE(fs_exists(dir / "telemetry-crash-broken.json.bad"));
    // Same uuid again: dropped.
    test::write_text(dir / "telemetry-crash-again.json", serialize_event(event(3)));
    ingest_crash_files(w);
    EXPECT_EQ(w.ph.size(), 25u);

    // Writes the queue file first, so the checks after clear_queues prove that it is removed from
    // disk and not just from memory. The leftover .tmp file goes too.
    save_queues(w);
    EXPECT_TRUE(fs_exists(dir / "telemetry-queue.json"));
    clear_queues(w);
    EXPECT_TRUE(w.ph.empty());
    EXPECT_FALSE(fs_exists(dir / "telemetry-queue.json"));
    EXPECT_FALSE(fs_exists(dir / "telemetry-crash-x.tmp"));
}

// The whole path: handle -> channel -> worker thread -> loopback PostHog.
TEST(WorkerThread, DeliversAndSavesOnShutdown) {
    TempDir dir;
    ScriptedSink sink({200});
    auto t = telemetry_new(dir.path(), "1.0.0", TelemetryConfig{sink.server.url("/batch/"), "phc_testkey", {}}, true,
                           fast_options());
    t->capture("hello", Json::object());
    // Sending happens on the worker's thread, so the test waits for the request to arrive rather
    // than for a fixed time.
    ASSERT_TRUE(test::wait_until([&] { return sink.count() > 0; }, "the sink received the first batch"));
    ASSERT_EQ(sink.count(), 1u);
    {
        // Kept in its own block because count() takes the same mutex, and locking it twice on one
        // thread would be undefined.
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.bodies[0]["batch"][0]["event"], "hello");
        EXPECT_EQ(sink.bodies[0]["batch"][0]["distinct_id"], t->install_id());
    }
    // Now the sink fails: the next event stays queued and is saved on shutdown.
    {
        std::lock_guard lock(sink.mutex);
        sink.statuses = {503};
    }
    t->capture("kept", Json::object());
    ASSERT_TRUE(test::wait_until([&] { return sink.count() > 1; }, "the sink refused the batch with \"kept\""));
    // Has to come before the file is read: the worker does its last save during shutdown.
    t->shutdown();
    auto saved = deserialize_queues(read_file(dir / "telemetry-queue.json").value_or(""));
    ASSERT_TRUE(saved);
    // Only the refused event is saved; "hello" was delivered and must not come back after a
    // restart.
    ASSERT_EQ(saved->ph.size(), 1u);
    EXPECT_EQ(saved->ph[0].name, "kept");
}

TEST(WorkerThread, SharingOffClearsEverything) {
    TempDir dir;
    // These three files stand for leftovers of an earlier run: a finished crash report, an
    // unfinished one and a saved queue. All must go when the worker starts with sharing off.
    test::write_text(dir / "telemetry-crash-a.json", serialize_event(event(1)));
    test::write_text(dir / "telemetry-crash-b.json.tmp-1-2", "x");
    test::write_text(dir / "telemetry-queue.json", serialize_queues({event(2)}, {}));
    WorkerOptions o = fast_options();
    auto t = telemetry_new(dir.path(), "1.0.0", TelemetryConfig{"http://127.0.0.1:9/batch/", "k", {}}, false, o);
    // The event captured while sharing is off must not be sent or leave a new queue file behind.
    t->capture("dropped", Json::object());
    // Once shutdown returns the clearing has been done, so the folder can be checked without
    // polling.
    t->shutdown();
    EXPECT_FALSE(fs_exists(dir / "telemetry-crash-a.json"));
    EXPECT_FALSE(fs_exists(dir / "telemetry-crash-b.json.tmp-1-2"));
    EXPECT_FALSE(fs_exists(dir / "telemetry-queue.json"));
}

TEST(WorkerThread, EmptyKeySendsNothing) {
    TempDir dir;
    ScriptedSink sink({200});
    auto t = telemetry_new(dir.path(), "1.0.0", TelemetryConfig{sink.server.url("/batch/"), "", {}}, true,
                           fast_options());
    // Thirty events exceed the 20 that trigger an immediate send, so a worker willing to send
    // would do so at once.
    for (int i = 0; i < 30; ++i) t->capture("x", Json::object());
    // Four times the 50 ms sending interval, which gives a wrong request time to show up before
    // the count is checked.
    std::this_thread::sleep_for(200ms);
    t->shutdown();
    EXPECT_EQ(sink.count(), 0u);
    // With neither service configured nothing is queued, so shutdown has nothing to save.
    EXPECT_FALSE(fs_exists(dir / "telemetry-queue.json"));
}

}  // namespace
}  // namespace qrv::telemetry

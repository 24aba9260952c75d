#pragma once
// The delivery worker: one detached thread "telemetry" that owns the two sink queues, the HTTP
// client, telemetry-queue.json and the crash report files. Producers reach it only through a
// bounded channel with non-waiting sends.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.h"
#include "base/http_client.h"
#include "telemetry/config.h"
#include "telemetry/event.h"

namespace qrv::telemetry {

inline constexpr std::size_t kChannelCapacity = 512;
inline constexpr std::size_t kQueueLimit = 500;
inline constexpr std::size_t kCrashFilesPerCheck = 20;
inline constexpr std::int64_t kQueueMaxAgeMs = 259'200'000;  // 72 h

struct TelemetryMsg {
    enum class Kind { Event, Clear, Shutdown };
    Kind kind = Kind::Event;
    std::unique_ptr<Event> event;               // Kind::Event
    std::shared_ptr<Channel<bool>> ack;         // Kind::Shutdown: one-slot reply
};
using MsgChannel = Channel<TelemetryMsg>;

using SteadyTime = std::chrono::steady_clock::time_point;

struct TelemetryWorker {
    std::filesystem::path data_dir;
    std::string posthog_url;
    std::string posthog_key;  // empty: the PostHog sink is off and its queue stays empty
    std::optional<GaSink> ga_sink;
    std::string app_version;
    std::deque<Event> ph;
    std::deque<Event> ga;
    std::optional<SystemProps> system_props;
    SteadyTime next_send;
    std::chrono::milliseconds backoff{10000};
    SteadyTime last_send;
    std::optional<http::Client> client;
    WorkerOptions options;

    [[nodiscard]] bool posthog_on() const { return !posthog_key.empty() && !posthog_url.empty(); }
};

// The initial state (times = now, backoff = first_backoff). A GaSink with any empty field is off.
[[nodiscard]] TelemetryWorker make_worker(std::filesystem::path data_dir, std::string version,
                                          TelemetryConfig config, WorkerOptions options);

// Thread body: runs the loop; an escaping exception prints "telemetry worker stopped".
void telemetry_worker_main(TelemetryWorker worker, std::shared_ptr<MsgChannel> rx,
                           std::shared_ptr<std::atomic<bool>> enabled) noexcept;
// Returns on Shutdown or when the channel is closed (every sender gone).
void telemetry_worker_loop(TelemetryWorker& worker, MsgChannel& rx, const std::atomic<bool>& enabled);

// Start of the loop: system properties, then clear (sharing off) or restore + ingest.
void worker_start(TelemetryWorker& worker, const std::atomic<bool>& enabled);
// Queues an incoming event for the sinks that are on.
void queue_event(TelemetryWorker& worker, Event event);
// Ingest crash reports, then start a pass when enough is waiting and the pause is over.
void flush_check(TelemetryWorker& worker, const std::atomic<bool>& enabled, SteadyTime now);
// One pass over both sinks; then backoff bookkeeping and save_queues.
void flush_pass(TelemetryWorker& worker, const std::atomic<bool>& enabled);

// Appends unless the uuid is queued; drops the oldest beyond 500.
void push_bounded(std::deque<Event>& queue, Event event);
void clear_queues(TelemetryWorker& worker);
void save_queues(TelemetryWorker& worker);
void restore_queues(TelemetryWorker& worker);
// Turns raw native crash files into reports, then moves up to 20 reports into the queues.
void ingest_crash_files(TelemetryWorker& worker);

}  // namespace qrv::telemetry

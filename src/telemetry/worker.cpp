/*
 * Runs the thread that takes messages from the channel, queues events separately for PostHog and
 * GA, and posts them in batches. Start-up restores the saved queues and takes in crash reports;
 * after that each message or receive timeout leads to a flush check, which may start a pass over
 * both queues. The queue state belongs to this one thread and has no lock; only the channel and
 * the sharing flag are shared with others. Whenever the flag is found off, queued events and their
 * files are deleted instead of sent.
 */
#include "telemetry/worker.h"

#include <algorithm>
#include <system_error>

#include "base/file_io.h"
#include "base/log.h"
#include "platform/thread_name.h"
#include "telemetry/crash_report.h"
#include "telemetry/handle.h"
#include "telemetry/sinks.h"

namespace qrv::telemetry {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kPosthogBatch = 100;
constexpr std::size_t kGaGroup = 25;
constexpr std::size_t kEagerCount = 20;
constexpr std::string_view kCrashPrefix = "telemetry-crash-";

fs::path queue_path(const TelemetryWorker& w) { return w.data_dir / "telemetry-queue.json"; }

// A file we cannot read back is renamed "{name}.bad" (replacing an older one), so it neither
// stops this start nor comes back at the next.
void set_aside(const fs::path& path, const std::string& why) {
    fs::path aside = path;
    aside += ".bad";
    std::error_code ec;
    fs::rename(path, aside, ec);
    // When the rename fails the file is deleted, because leaving it would bring the same error
    // back at the next start.
    if (ec) fs::remove(path, ec);
    log::line("telemetry: set aside " + path.filename().string() + ": " + why);
}

// Retry keeps the events at the head of their queue and ends that sink's loop. Sent and Rejected
// both let them be erased, so a batch the server refuses cannot block those behind it.
enum class Outcome { Sent, Retry, Rejected };

Outcome status_outcome(long status) {
    if (status >= 200 && status <= 299) return Outcome::Sent;
    if (status == 429 || (status >= 500 && status <= 599)) return Outcome::Retry;
    return Outcome::Rejected;
}

Result<http::Response> post_json(TelemetryWorker& w, const std::string& url, const Json& body) {
    // The client is built at the first request and kept, so both sinks share it.
    if (!w.client) w.client.emplace(false);
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = to_compact_json(body);
    request.timeout = w.options.request_timeout;
    // Analytics bodies go to the configured host only.
    request.max_redirects = 0;
    return w.client->send(request);
}

// Matches lower-case phrases in the error and its causes. Both mean that no request reached the
// server, so sending the same events again cannot count them twice.
bool is_connect_failure(const Error& error) {
    auto mentions = [](const std::string& text) {
        return text.find("connection refused") != std::string::npos || text.find("dns error") != std::string::npos;
    };
    if (mentions(error.message)) return true;
    return std::any_of(error.causes.begin(), error.causes.end(), mentions);
}

void queue_for_sinks(TelemetryWorker& w, Event event) {
    // The GA queue gets a copy because the next line moves the event away. Identify events go to
    // PostHog alone.
    if (w.ga_sink && event.name != "$identify") push_bounded(w.ga, clone_event(event));
    if (w.posthog_on()) push_bounded(w.ph, std::move(event));
}

}  // namespace

TelemetryWorker make_worker(fs::path data_dir, std::string version, TelemetryConfig config, WorkerOptions options) {
    TelemetryWorker w;
    w.data_dir = std::move(data_dir);
    w.posthog_url = std::move(config.posthog_url);
    w.posthog_key = std::move(config.posthog_key);
    // The config is kept only when all three fields are filled, so elsewhere a present ga_sink
    // means the sink is on.
    if (config.ga_sink && !config.ga_sink->endpoint.empty() && !config.ga_sink->measurement_id.empty() &&
        !config.ga_sink->api_secret.empty())
        w.ga_sink = std::move(config.ga_sink);
    w.app_version = std::move(version);
    const auto now = std::chrono::steady_clock::now();
    w.next_send = now;
    w.last_send = now;
    w.backoff = options.first_backoff;
    w.options = std::move(options);
    return w;
}

// The duplicate test comes before the eviction, so a repeated uuid never costs an older event its
// place. With 500 events queued, a new one removes the front and the size stays 500.
void push_bounded(std::deque<Event>& queue, Event event) {
    for (const auto& queued : queue)
        if (queued.uuid == event.uuid) return;
    while (queue.size() >= kQueueLimit) queue.pop_front();
    queue.push_back(std::move(event));
}

void clear_queues(TelemetryWorker& w) {
    std::deque<Event>().swap(w.ph);
    std::deque<Event>().swap(w.ga);
    std::error_code ec;
    fs::remove(queue_path(w), ec);
    fs::directory_iterator it(w.data_dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The prefix alone decides here, so crash files that were set aside as ".bad" go too.
        if (name.compare(0, kCrashPrefix.size(), kCrashPrefix) == 0) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

void save_queues(TelemetryWorker& w) {
    std::error_code ec;
    // An old file must not outlive empty queues, or the next start would restore events that were
    // already delivered.
    if (w.ph.empty() && w.ga.empty()) {
        fs::remove(queue_path(w), ec);
        return;
    }
    const std::string bytes = serialize_queues(w.ph, w.ga);
    if (!create_folders(w.data_dir)) return;
    (void)write_file_atomic(queue_path(w), bytes, 0600);
}

void restore_queues(TelemetryWorker& w) {
    const std::int64_t cutoff = wall_clock_ms(w.options) - kQueueMaxAgeMs;
    auto text = read_regular_file(queue_path(w), kDataFileLimit);
    if (!text) {
        // A missing file is the normal case after a run that ended with empty queues; only other
        // read errors set the file aside.
        if (text.error().code != ErrorCode::NotFound) set_aside(queue_path(w), text.error().message);
        return;
    }
    auto queues = deserialize_queues(*text);
    if (!queues) {
        set_aside(queue_path(w), queues.error().message);
        return;
    }
    // Events of a sink that is now off are not restored. The others pass through push_bounded, so
    // the size limit and the uuid check hold for a file's contents as well.
    if (w.posthog_on())
        for (auto& e : queues->ph)
            if (e.ts_ms >= cutoff) push_bounded(w.ph, std::move(e));
    if (w.ga_sink)
        for (auto& e : queues->ga)
            if (e.ts_ms >= cutoff) push_bounded(w.ga, std::move(e));
}

void ingest_crash_files(TelemetryWorker& w) {
    convert_native_crash_files(w.data_dir);
    std::error_code ec;
    fs::directory_iterator it(w.data_dir, ec);
    if (ec) return;
    std::size_t taken = 0;
    for (; it != fs::directory_iterator() && taken < kCrashFilesPerCheck; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The suffix test skips reports already renamed to ".bad", which would otherwise be read
        // again at every check.
        if (name.size() <= 15 || name.compare(0, kCrashPrefix.size(), kCrashPrefix) != 0 ||
            !name.ends_with(".json"))
            continue;
        // Unreadable reports count towards the limit too, which bounds the file work of one check.
        ++taken;
        auto text = read_regular_file(it->path(), kDataFileLimit);
        auto event = text ? deserialize_event(*text) : Result<Event>(text.error());
        if (!event) {
            set_aside(it->path(), event.error().message);
            continue;
        }
        queue_for_sinks(w, std::move(*event));
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
}

void queue_event(TelemetryWorker& w, Event event) { queue_for_sinks(w, std::move(event)); }

void worker_start(TelemetryWorker& w, const std::atomic<bool>& enabled) {
    if (!w.system_props)
        w.system_props = w.options.system_props ? w.options.system_props(w.app_version)
                                                : system_properties(w.app_version);
    // With sharing off, what an earlier run left on disk is deleted before anything is read from
    // it.
    if (!enabled.load()) {
        clear_queues(w);
        return;
    }
    restore_queues(w);
    ingest_crash_files(w);
}

void flush_pass(TelemetryWorker& w, const std::atomic<bool>& enabled) {
    bool failed = false;
    const SystemProps system = w.system_props.value_or(SystemProps{});
    // The flag is read again before each request, so switching sharing off in mid-pass stops the
    // next batch. 250 waiting events go out as 100, 100 and 50.
    while (!w.ph.empty() && enabled.load()) {
        const std::size_t k = std::min(w.ph.size(), kPosthogBatch);
        std::vector<Event> batch(w.ph.begin(), w.ph.begin() + static_cast<std::ptrdiff_t>(k));
        auto response = post_json(w, w.posthog_url, posthog_batch_body(w.posthog_key, batch, system));
        if (!response) {
            failed = true;
            break;
        }
        Outcome outcome = status_outcome(response->status);
        if (outcome == Outcome::Retry) {
            failed = true;
            break;
        }
        // Events leave the queue only after an answer; a break above keeps the whole batch, uuids
        // unchanged, for the next pass.
        w.ph.erase(w.ph.begin(), w.ph.begin() + static_cast<std::ptrdiff_t>(k));
    }
    while (!w.ga.empty() && enabled.load()) {
        if (!w.ga_sink) {
            std::deque<Event>().swap(w.ga);
            break;
        }
        // A request takes the leading run of events with the same identity, at most 25. Identities
        // A, A, B, A therefore make three requests of 2, 1 and 1 events, and the order is kept.
        std::size_t n = 1;
        while (n < w.ga.size() && n < kGaGroup && same_ga_identity(w.ga.front(), w.ga[n])) ++n;
        std::vector<Event> group(w.ga.begin(), w.ga.begin() + static_cast<std::ptrdiff_t>(n));
        auto response = post_json(w, ga_url(*w.ga_sink), ga_payload(group, system));
        if (!response) {
            // Any other transport error, such as a timeout, falls through to the erase: the server
            // may already have the group, and a resend could count it twice.
            if (is_connect_failure(response.error())) {
                failed = true;
                break;
            }
        } else if (status_outcome(response->status) == Outcome::Retry) {
            failed = true;
            break;
        }
        w.ga.erase(w.ga.begin(), w.ga.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Sharing may have been switched off during a request; saving now would write events to disk
    // that should be forgotten.
    if (!enabled.load()) {
        clear_queues(w);
        return;
    }
    if (failed) {
        // A failure of either sink delays both. With a first backoff of 10 s and a maximum of 60
        // s, failures in a row wait 10, 20, 40, 60 and 60 s; one pass without failure resets the
        // wait.
        w.next_send = std::chrono::steady_clock::now() + w.backoff;
        w.backoff = std::min(w.backoff * 2, w.options.max_backoff);
    } else {
        w.backoff = w.options.first_backoff;
    }
    save_queues(w);
}

void flush_check(TelemetryWorker& w, const std::atomic<bool>& enabled, SteadyTime now) {
    ingest_crash_files(w);
    // One event can sit in both queues, so the longer queue is the measure, not the sum.
    const std::size_t n = std::max(w.ph.size(), w.ga.size());
    if (n == 0) return;
    if (now < w.next_send) return;
    // Fewer than 20 events wait until min_interval has passed since the last pass began; 20 or
    // more skip that wait, but not the backoff tested above.
    if (n < kEagerCount && (now < w.last_send || now - w.last_send < w.options.min_interval)) return;
    w.last_send = now;
    flush_pass(w, enabled);
}

void telemetry_worker_loop(TelemetryWorker& w, MsgChannel& rx, const std::atomic<bool>& enabled) {
    worker_start(w, enabled);
    while (true) {
        std::optional<TelemetryMsg> msg = rx.recv_for(w.options.recv_wait);
        // A message may arrive between the timeout and the close, so the channel is tried once
        // more. A closed channel is emptied one message per turn, and the queues are saved when
        // nothing is left.
        if (!msg && rx.is_closed()) {
            msg = rx.try_recv();
            if (!msg) {
                save_queues(w);
                return;
            }
        }
        if (msg) {
            switch (msg->kind) {
            case TelemetryMsg::Kind::Event:
                if (enabled.load() && msg->event) queue_event(w, std::move(*msg->event));
                break;
            case TelemetryMsg::Kind::Clear:
                clear_queues(w);
                break;
            case TelemetryMsg::Kind::Shutdown:
                if (enabled.load()) save_queues(w);
                else clear_queues(w);
                // The reply follows the save, so a caller that receives it knows the work on the
                // files is over. The send does not wait, so a caller that gave up cannot hold the
                // thread.
                if (msg->ack) (void)msg->ack->try_send(true);
                return;
            }
        }
        // The flag can change before the Clear message arrives, so the queues are emptied here as
        // well.
        if (!enabled.load()) {
            if (!w.ph.empty() || !w.ga.empty()) clear_queues(w);
            continue;
        }
        flush_check(w, enabled, std::chrono::steady_clock::now());
    }
}

// The shared pointers keep the channel and the flag alive for as long as this thread runs. The
// catch is needed because an exception leaving a noexcept function ends the whole process.
void telemetry_worker_main(TelemetryWorker worker, std::shared_ptr<MsgChannel> rx,
                           std::shared_ptr<std::atomic<bool>> enabled) noexcept {
    platform::set_current_thread_name("telemetry");
    try {
        telemetry_worker_loop(worker, *rx, *enabled);
    } catch (...) {
        log::line("telemetry worker stopped");
    }
}

}  // namespace qrv::telemetry

/*
 * Turns calls from the application into events and hands them to a detached worker thread through
 * a bounded channel. Tracking calls filter their properties, and identify and the exception calls
 * apply their own limits; all of them end in capture, which stamps session and identity under the
 * mutex and sends without waiting. The mutex guards the session state and is released before
 * capture takes it again. A small JSON file carries the install id and what was already reported
 * from run to run. The free functions work on one process-wide handle and do nothing until it is
 * set.
 */
#include "telemetry/telemetry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/file_io.h"
#include "base/start_instant.h"
#include "base/uuid.h"
#include "telemetry/crash_hook.h"
#include "telemetry/exception_report.h"
#include "telemetry/handle.h"
#include "telemetry/schema.h"
#include "telemetry/scrub.h"
#include "telemetry/worker.h"

namespace qrv::telemetry {
namespace fs = std::filesystem;
namespace {

// Thirty minutes without an event end a session.
constexpr std::int64_t kSessionGapMs = 1'800'000;
// Ten fingerprints that each reach the limit below use up this total.
constexpr std::uint64_t kMaxExceptionsPerRun = 50;
constexpr std::uint64_t kMaxPerFingerprint = 5;

// Set once, never emptied; the handle lives until the process ends.
std::atomic<Telemetry*> g_slot{nullptr};

// Never blocks the caller: when the channel is full or closed, the event is dropped and the result
// ignored.
void send_event(TelemetryShared& shared, Event event) {
    TelemetryMsg msg;
    msg.kind = TelemetryMsg::Kind::Event;
    msg.event = std::make_unique<Event>(std::move(event));
    (void)shared.tx->try_send(std::move(msg));
}

}  // namespace

// --- identity file -------------------------------------------------------------------------

Persisted parse_persisted(std::string_view text) {
    // All or nothing: a field of the wrong type discards the whole file, and telemetry_new then
    // creates a new install id. A missing key only leaves its default.
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return {};
    const Json& j = *parsed;
    Persisted p;
    if (auto it = j.find("install_id"); it != j.end()) {
        if (!it->is_string()) return {};
        p.install_id = it->get<std::string>();
    }
    if (auto it = j.find("first_open_sent"); it != j.end()) {
        if (!it->is_boolean()) return {};
        p.first_open_sent = it->get<bool>();
    }
    if (auto it = j.find("identified"); it != j.end()) {
        if (!it->is_array()) return {};
        for (const auto& id : *it) {
            if (!id.is_string()) return {};
            p.identified.push_back(id.get<std::string>());
        }
    }
    return p;
}

std::string serialize_persisted(const Persisted& p) {
    // The keys must match those read in parse_persisted; a renamed one would count as missing on
    // the next start.
    Json j = Json::object();
    j["install_id"] = p.install_id;
    j["first_open_sent"] = p.first_open_sent;
    j["identified"] = p.identified;
    return to_compact_json(j);
}

// Best effort: failures go unreported, so memory may be ahead of the file and the next run starts
// from the older content. Mode 0600 limits the file to its owner.
void write_persisted(const fs::path& data_dir, const Persisted& persisted) {
    if (!create_folders(data_dir)) return;
    (void)write_file_atomic(data_dir / "telemetry.json", serialize_persisted(persisted), 0600);
}

// Accepts 1 to 64 ASCII letters, digits, "_" and "-". An e-mail address fails on its "@", so
// identify does not store it as a user id.
bool is_valid_user_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// --- events --------------------------------------------------------------------------------

std::int64_t wall_clock_ms(const WorkerOptions& options) {
    // An injected clock replaces the system one; both are clamped so that times before 1970 read
    // as 0.
    if (options.system_ms) return std::max<std::int64_t>(0, options.system_ms());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::max<std::int64_t>(0, ms);
}

std::string uuid_v4_text() { return uuid_v4(); }

std::string uuid_v7_text(std::int64_t ms) {
    return uuid_v7(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

// The caller must hold shared.mutex, because the session fields of state are read and changed
// here.
Event build_event(TelemetryShared& shared, TelemetryState& state, std::string_view name, Json props) {
    const std::int64_t now_ms = wall_clock_ms(shared.options);
    // A gap of exactly 1'800'000 ms still belongs to the old session. If the clock jumps back, the
    // difference is negative and the session goes on.
    if (state.session_id == 0 || now_ms - state.last_event_ms > kSessionGapMs) {
        // Whole seconds of the same instant that goes into the uuid: 1'700'000'123'456 ms gives
        // 1'700'000'123.
        state.session_id = now_ms / 1000;
        state.session_uuid = uuid_v7_text(now_ms);
    }
    // Updated on every event, so the gap measures idle time and not the length of the session.
    state.last_event_ms = now_ms;
    if (!props.is_object()) props = Json::object();
    // Set after the caller's properties, so these four values win over entries of the same name.
    props["$session_id"] = state.session_uuid;
    props["locale"] = state.locale;
    props["signed_in"] = state.signed_in;
    props["install_id"] = shared.install_id;
    sort_keys(props);
    Event e;
    e.name = std::string(name);
    e.uuid = uuid_v4_text();
    e.ts_ms = now_ms;
    // A known user id takes the place of the install id as distinct_id; the install id remains in
    // the properties, where the GA body looks for it.
    if (state.user_id) {
        e.distinct_id = *state.user_id;
        e.user_id = state.user_id;
    } else {
        e.distinct_id = shared.install_id;
    }
    e.session_id = state.session_id;
    e.props = std::move(props);
    return e;
}

TelemetryShared::~TelemetryShared() {
    // The worker thread is given the channel and the flag but not this object, so it does not keep
    // it alive. Closing tells the receiving side that no more messages will come.
    if (tx) tx->close();
}

// --- the handle ----------------------------------------------------------------------------

Telemetry::Telemetry(std::shared_ptr<TelemetryShared> shared) noexcept : shared_(std::move(shared)) {}
Telemetry::~Telemetry() = default;

// Read without the mutex, since telemetry_new sets the id before the handle exists and no method
// here changes it.
const std::string& Telemetry::install_id() const noexcept { return shared_->install_id; }
bool Telemetry::sharing() const noexcept { return shared_->enabled->load(); }

// Passes the properties on unfiltered, so callers must have cleaned them. The lock is dropped
// before sending, so events of two threads can enter the channel in another order than they were
// stamped.
void Telemetry::capture(std::string_view name, Json props) {
    if (!shared_->enabled->load()) return;
    Event event;
    {
        std::lock_guard lock(shared_->mutex);
        event = build_event(*shared_, shared_->state, name, std::move(props));
    }
    send_event(*shared_, std::move(event));
}

void Telemetry::track(std::string_view name, Json props) {
    if (!shared_->enabled->load()) return;
    std::vector<std::string> models;
    {
        std::lock_guard lock(shared_->mutex);
        // Copied so that the sanitizing below runs without the lock.
        models = shared_->state.known_models;
    }
    auto clean = sanitize_props(name, props, false, models);
    // No result means the event was refused, and it is dropped without a report.
    if (!clean) return;
    capture(name, std::move(*clean));
}

void Telemetry::track_from_ui(std::string_view name, Json props) {
    if (!shared_->enabled->load()) return;
    const bool app_opened = name == "app_opened";
    bool first_open = false;
    std::vector<std::string> models;
    {
        std::lock_guard lock(shared_->mutex);
        TelemetryState& s = shared_->state;
        if (app_opened) {
            // Tested and set under one lock, so app_opened passes once per handle even when two
            // calls race.
            if (s.app_opened_sent) return;
            s.app_opened_sent = true;
            if (!s.persisted.first_open_sent) {
                // Saved before the event is sent: a crash in between loses the first-open mark but
                // cannot make it appear twice.
                s.persisted.first_open_sent = true;
                write_persisted(shared_->data_dir, s.persisted);
                first_open = true;
            }
        }
        models = s.known_models;
    }
    auto clean = sanitize_props(name, props, true, models);
    if (!clean) return;
    // Added after sanitizing, so first_open comes from the saved state and not from the interface.
    // The launch time is left out when no start instant is known.
    if (app_opened) {
        (*clean)["first_open"] = first_open;
        if (auto elapsed = elapsed_since_start())
            (*clean)["launch_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed->count()));
    }
    capture(name, std::move(*clean));
}

void Telemetry::identify(std::optional<std::string> user_id) {
    Json props = Json::object();
    {
        std::lock_guard lock(shared_->mutex);
        TelemetryState& s = shared_->state;
        // Follows whether an id was given at all: an invalid id still counts as signed in, but
        // leaves user_id empty.
        s.signed_in = user_id.has_value();
        const bool valid = user_id && is_valid_user_id(*user_id);
        s.user_id = valid ? user_id : std::nullopt;
        // With sharing off the id is not recorded as identified, so a later call with sharing on
        // can still report it.
        if (!valid || !shared_->enabled->load()) return;
        auto& ids = s.persisted.identified;
        // The list is saved, so each id is reported once per install and not once per run.
        if (std::find(ids.begin(), ids.end(), *user_id) != ids.end()) return;
        const bool first = ids.empty();
        ids.push_back(*user_id);
        write_persisted(shared_->data_dir, s.persisted);
        // Only the first id ever seen is linked to the anonymous install; a second account on the
        // same machine is not.
        if (first) props["$anon_distinct_id"] = shared_->install_id;
    }
    capture("$identify", std::move(props));
}

void Telemetry::set_locale(std::string_view code) {
    static constexpr std::string_view kKnown[] = {"en", "de", "ja", "zh", "ko", "es", "system"};
    // Codes outside the list are reported as "other", so free text cannot get into the locale
    // property.
    std::string value = "other";
    for (auto k : kKnown)
        if (code == k) value = std::string(code);
    std::lock_guard lock(shared_->mutex);
    shared_->state.locale = std::move(value);
}

void Telemetry::set_installed_models(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    for (const auto& id : ids)
        if (is_model_token(id)) kept.push_back(id);
    // The built-in names are added on every call because the list is replaced as a whole; an empty
    // input still leaves these three.
    for (const char* builtin : {"face", "face-detector", "flow"}) kept.emplace_back(builtin);
    std::lock_guard lock(shared_->mutex);
    shared_->state.known_models = std::move(kept);
}

void Telemetry::set_sharing(bool share_usage_data) {
    // The flag goes first, so calls that start from now on stop at their check. The worker shares
    // it and can see the change even if the channel has no room for the Clear message.
    shared_->enabled->store(share_usage_data);
    if (!share_usage_data) {
        TelemetryMsg msg;
        msg.kind = TelemetryMsg::Kind::Clear;
        (void)shared_->tx->try_send(std::move(msg));
    }
}

void Telemetry::shutdown() {
    // Room for one answer lets the worker reply without waiting, and shared ownership keeps the
    // channel alive if this call has already given up.
    auto ack = std::make_shared<Channel<bool>>(1);
    TelemetryMsg msg;
    msg.kind = TelemetryMsg::Kind::Shutdown;
    msg.ack = ack;
    // One wait in all: for room in a full channel, then for the worker's answer.
    const auto wait = shared_->options.shutdown_wait;
    if (shared_->options.on_shutdown_wait) shared_->options.on_shutdown_wait(wait);
    // Fixed before sending, so time spent there is deducted: of a 500 ms wait, 200 ms in the send
    // leave 300 ms for the answer.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // If the message did not get in, no answer can come, so waiting on would be pointless.
    if (shared_->tx->send_for(std::move(msg), wait) != TrySend::Sent) return;
    (void)ack->recv_for(deadline - std::chrono::steady_clock::now());
}

void Telemetry::capture_exception(Json props, std::string_view fingerprint) {
    if (!shared_->enabled->load()) return;
    {
        std::lock_guard lock(shared_->mutex);
        TelemetryState& s = shared_->state;
        // Checked before the map is touched, so the map never grows beyond 50 fingerprints.
        if (s.exceptions_sent >= kMaxExceptionsPerRun) return;
        auto& count = s.exception_counts[std::string(fingerprint)];
        if (count >= kMaxPerFingerprint) return;
        // Counted before the send, so an event dropped by a full channel still uses up its share.
        ++count;
        ++s.exceptions_sent;
    }
    capture("$exception", std::move(props));
}

void Telemetry::capture_command_error(std::string_view command, std::string_view error_code) {
    const std::string value = std::string(command) + ": " + std::string(error_code);
    Json props = build_exception_props("command", "CommandError", value, {}, true);
    // Only the property is cut to 40 characters; the fingerprint uses the full command, so long
    // commands with the same beginning are counted apart.
    props["command"] = truncate_chars(command, 40);
    props["error_code"] = std::string(error_code);
    sort_keys(props);
    capture_exception(std::move(props), std::string(command) + ":" + std::string(error_code));
}

void Telemetry::capture_js_error(std::string_view kind, std::string_view message, std::string_view stack) {
    // A failed command is reported by its error class instead of its message and stack, and
    // counted under a fingerprint such as "js_rejection:decode".
    if (kind == "command") {
        capture_command_error("js_rejection", classify_error(message));
        return;
    }
    const std::string type = js_error_type(kind, message);
    Json props = build_exception_props("js", type, message, parse_js_stack(stack), false);
    // Scrubbing turns paths and similar parts into fixed markers, so messages that differ only
    // there share one fingerprint and one limit.
    capture_exception(std::move(props), type + ":" + scrub_text(message, 80));
}

// --- creation and the process-wide slot -------------------------------------------------------

std::unique_ptr<Telemetry> telemetry_new(const fs::path& data_dir, std::string version, TelemetryConfig config,
                                         bool share_usage_data, WorkerOptions options) {
    auto shared = std::make_shared<TelemetryShared>();
    shared->data_dir = data_dir;
    shared->options = options;
    Persisted persisted;
    if (auto text = read_regular_file(data_dir / "telemetry.json", kSettingsFileLimit)) persisted = parse_persisted(*text);
    // 36 is the length of a UUID in text form. Any other length, including the empty id of a
    // missing or rejected file, gets a new id, while the other saved fields are kept.
    if (persisted.install_id.size() != 36) {
        persisted.install_id = uuid_v4_text();
        write_persisted(data_dir, persisted);
    }
    shared->install_id = persisted.install_id;
    shared->tx = std::make_shared<MsgChannel>(kChannelCapacity);
    shared->enabled = std::make_shared<std::atomic<bool>>(share_usage_data);
    shared->state.persisted = std::move(persisted);
    if (options.start_worker) {
        // Starting a thread can throw. Once detached it cannot be joined, so shutdown() is the way
        // to wait for it; its shared pointers keep the channel and flag valid if the handle goes
        // first.
        try {
            std::thread(telemetry_worker_main, make_worker(data_dir, std::move(version), std::move(config), options),
                        shared->tx, shared->enabled)
                .detach();
        } catch (const std::exception&) {
            // No receiver: every later send fails silently.
            shared->tx->close();
        }
    }
    return std::make_unique<Telemetry>(std::move(shared));
}

bool init_telemetry_with(const fs::path& data_dir, std::string version, bool share_usage_data, TelemetryConfig config,
                         WorkerOptions options) {
    // One creator at a time, so a losing racer never rewrites telemetry.json or starts a worker.
    static std::mutex creating;
    std::lock_guard lock(creating);
    // A later call changes nothing and leaves the first handle in place.
    if (g_slot.load() != nullptr) return false;
    auto handle = telemetry_new(data_dir, std::move(version), std::move(config), share_usage_data, std::move(options));
    Telemetry* expected = nullptr;
    Telemetry* raw = handle.get();
    if (!g_slot.compare_exchange_strong(expected, raw)) return false;
    handle.release();  // lives until the process ends
    // Comes after the release because the hooks receive a raw pointer, which stays valid only
    // since the handle is never destroyed.
    install_crash_hooks(*raw);
    return true;
}

void init_telemetry(const fs::path& data_dir, std::string version, bool share_usage_data) {
    (void)init_telemetry_with(data_dir, std::move(version), share_usage_data, shipped_config());
}

Telemetry* telemetry() noexcept { return g_slot.load(); }

// Before initialization the slot is null and the event is lost, not queued.
void track_event(std::string_view event, Json props) {
    if (Telemetry* t = telemetry()) t->track(event, std::move(props));
}

// Takes the interface route, with its stricter origin flag and the once-only handling of
// app_opened.
void track_command(std::string_view event, Json props) {
    if (Telemetry* t = telemetry()) t->track_from_ui(event, std::move(props));
}

void track_error_command(std::string_view kind, std::string_view message, std::string_view stack) {
    if (Telemetry* t = telemetry()) t->capture_js_error(kind, message, stack);
}

namespace {
std::string report_command_error(std::string_view command, std::string code) {
    // Only these four codes are also reported as exceptions; the code itself is returned unchanged
    // in each case, with or without a handle.
    if (code == "model_load" || code == "decode" || code == "encode" || code == "other")
        if (Telemetry* t = telemetry()) t->capture_command_error(command, code);
    return code;
}
}  // namespace

std::string classify_command_error(std::string_view command, std::string_view text) {
    return report_command_error(command, classify_error(text));
}

std::string classify_command_error(std::string_view command, const Error& error) {
    return report_command_error(command, classify_error(error));
}

}  // namespace qrv::telemetry

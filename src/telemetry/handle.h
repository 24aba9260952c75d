#pragma once
// The handle's inner state: identity (telemetry.json), session, super properties, exception
// counters and the sending end of the worker channel. Internal to the subsystem and its tests.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/config.h"
#include "telemetry/event.h"
#include "telemetry/worker.h"

namespace qrv::telemetry {

// telemetry.json: {"install_id":...,"first_open_sent":...,"identified":[...]}.
struct Persisted {
    std::string install_id;
    bool first_open_sent = false;
    std::vector<std::string> identified;
};
// Any fault (not JSON, a wrong type) gives the empty record.
[[nodiscard]] Persisted parse_persisted(std::string_view text);
[[nodiscard]] std::string serialize_persisted(const Persisted& persisted);

struct TelemetryState {
    Persisted persisted;
    std::string session_uuid;
    std::string locale = "en";
    std::vector<std::string> known_models;
    std::optional<std::string> user_id;
    std::map<std::string, std::uint64_t> exception_counts;
    std::uint64_t exceptions_sent = 0;
    std::int64_t session_id = 0;
    std::int64_t last_event_ms = 0;
    bool signed_in = false;
    bool app_opened_sent = false;
};

struct TelemetryShared {
    std::shared_ptr<MsgChannel> tx;
    std::filesystem::path data_dir;
    std::string install_id;
    std::shared_ptr<std::atomic<bool>> enabled;
    std::mutex mutex;  // guards state
    TelemetryState state;
    WorkerOptions options;

    TelemetryShared() = default;
    TelemetryShared(const TelemetryShared&) = delete;
    TelemetryShared& operator=(const TelemetryShared&) = delete;
    // The last sender goes: the worker saves its queue and ends.
    ~TelemetryShared();
};

// Milliseconds since 1970 from the options' clock (0 before 1970).
[[nodiscard]] std::int64_t wall_clock_ms(const WorkerOptions& options);

// Builds an event with session roll and super properties. Caller holds shared.mutex.
[[nodiscard]] Event build_event(TelemetryShared& shared, TelemetryState& state, std::string_view name, Json props);

[[nodiscard]] std::string uuid_v4_text();
[[nodiscard]] std::string uuid_v7_text(std::int64_t ms);

// Writes telemetry.json (errors ignored).
void write_persisted(const std::filesystem::path& data_dir, const Persisted& persisted);

// A valid user id: 1 to 64 bytes of ASCII letters, digits, "_" and "-".
[[nodiscard]] bool is_valid_user_id(std::string_view id);

}  // namespace qrv::telemetry

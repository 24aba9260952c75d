#pragma once
// One captured analytics event and the JSON forms of events and of telemetry-queue.json.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qrv::telemetry {

struct Event {
    std::string name;
    std::string uuid;        // also the queues' duplicate key
    std::int64_t ts_ms = 0;  // capture time, ms since 1970
    std::string distinct_id;
    std::optional<std::string> user_id;
    std::int64_t session_id = 0;  // session start, whole seconds since 1970
    Json props = Json::object();

    bool operator==(const Event&) const = default;
};

// Deep copy (the GA queue keeps its own).
[[nodiscard]] inline Event clone_event(const Event& event) { return event; }

// Compact JSON: name, uuid, ts_ms, distinct_id, user_id (null when absent), session_id, props.
[[nodiscard]] std::string serialize_event(const Event& event);
[[nodiscard]] Json event_to_json(const Event& event);
// Keys in any order; unknown keys skipped; all but user_id required; duplicates fail; the
// integers must be JSON integers within signed 64 bits. Fails with ErrorCode::Parse.
[[nodiscard]] Result<Event> deserialize_event(std::string_view text);
[[nodiscard]] Result<Event> event_from_json(const Json& value);

struct Queues {
    std::deque<Event> ph;
    std::deque<Event> ga;
};

// {"ph":[...],"ga":[...]} compactly.
[[nodiscard]] std::string serialize_queues(const std::deque<Event>& ph, const std::deque<Event>& ga);
// Both keys required; any malformed event fails the whole file.
[[nodiscard]] Result<Queues> deserialize_queues(std::string_view text);

}  // namespace qrv::telemetry

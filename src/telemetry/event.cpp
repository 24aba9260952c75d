/*
 * Converts events and the pair of queues to compact JSON and back. Writing goes through
 * event_to_json for a single event and for queue entries alike; reading goes through
 * event_from_json, which checks types and required fields. The first failure is returned at once
 * and nothing partial comes back, so a caller gets either a complete value or an error.
 */
#include "telemetry/event.h"

#include <limits>

namespace qrv::telemetry {
namespace {

Error parse_error(std::string message) { return make_error(ErrorCode::Parse, std::move(message)); }

// Unsigned is tested first because the library also reports unsigned numbers as integers:
// 9223372036854775808 is caught as out of range instead of wrapping negative, -5 takes the second
// branch, and 1.0 is refused as a float.
Result<std::int64_t> json_i64(const Json& value, const char* key) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return parse_error(std::string(key) + " out of range");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return parse_error(std::string(key) + " is not an integer");
}

Result<std::string> json_text(const Json& value, const char* key) {
    if (!value.is_string()) return parse_error(std::string(key) + " is not a string");
    return value.get<std::string>();
}

}  // namespace

Json event_to_json(const Event& event) {
    Json j = Json::object();
    j["name"] = event.name;
    j["uuid"] = event.uuid;
    j["ts_ms"] = event.ts_ms;
    j["distinct_id"] = event.distinct_id;
    j["user_id"] = event.user_id ? Json(*event.user_id) : Json(nullptr);
    j["session_id"] = event.session_id;
    // Props that are not an object are written as {}, since event_from_json would refuse anything
    // else.
    j["props"] = event.props.is_object() ? event.props : Json::object();
    return j;
}

std::string serialize_event(const Event& event) { return to_compact_json(event_to_json(event)); }

Result<Event> event_from_json(const Json& value) {
    if (!value.is_object()) return parse_error("event is not an object");
    Event e;
    // One flag per required field. An empty string or a zero still counts as present, and user_id
    // has no flag because it may be missing.
    bool has[6] = {};
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "name") {
            auto t = json_text(v, "name");
            if (!t) return t.error();
            e.name = *t;
            has[0] = true;
        } else if (key == "uuid") {
            auto t = json_text(v, "uuid");
            if (!t) return t.error();
            e.uuid = *t;
            has[1] = true;
        } else if (key == "ts_ms") {
            auto n = json_i64(v, "ts_ms");
            if (!n) return n.error();
            e.ts_ms = *n;
            has[2] = true;
        } else if (key == "distinct_id") {
            auto t = json_text(v, "distinct_id");
            if (!t) return t.error();
            e.distinct_id = *t;
            has[3] = true;
        } else if (key == "user_id") {
            // Null and a missing key both leave the user absent, which matches the null that
            // event_to_json writes.
            if (v.is_null()) {
                e.user_id.reset();
            } else {
                auto t = json_text(v, "user_id");
                if (!t) return t.error();
                e.user_id = *t;
            }
        } else if (key == "session_id") {
            auto n = json_i64(v, "session_id");
            if (!n) return n.error();
            e.session_id = *n;
            has[4] = true;
        } else if (key == "props") {
            if (!v.is_object()) return parse_error("props is not an object");
            e.props = v;
            has[5] = true;
        }
    }
    for (bool h : has)
        if (!h) return parse_error("event lacks a field");
    return e;
}

Result<Event> deserialize_event(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return parsed.error();
    return event_from_json(*parsed);
}

std::string serialize_queues(const std::deque<Event>& ph, const std::deque<Event>& ga) {
    Json j = Json::object();
    Json a = Json::array();
    for (const auto& e : ph) a.push_back(event_to_json(e));
    j["ph"] = std::move(a);
    Json b = Json::array();
    for (const auto& e : ga) b.push_back(event_to_json(e));
    j["ga"] = std::move(b);
    return to_compact_json(j);
}

Result<Queues> deserialize_queues(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return parsed.error();
    const Json& j = *parsed;
    // Tested before at() below, which throws on a missing key instead of returning an error.
    if (!j.is_object() || !j.contains("ph") || !j.contains("ga")) return parse_error("queue file lacks ph or ga");
    Queues q;
    // Both lists pass the same checks. Entries are appended in file order, so each queue keeps its
    // order, and an empty array gives an empty queue.
    for (const char* key : {"ph", "ga"}) {
        const Json& list = j.at(key);
        if (!list.is_array()) return parse_error("queue is not an array");
        for (const auto& item : list) {
            auto e = event_from_json(item);
            if (!e) return e.error();
            (std::string_view(key) == "ph" ? q.ph : q.ga).push_back(std::move(*e));
        }
    }
    return q;
}

}  // namespace qrv::telemetry

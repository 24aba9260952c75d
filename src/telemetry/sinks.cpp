/*
 * Builds one JSON body per batch of events, in two different shapes. For PostHog each event
 * becomes an item with its own identity, uuid and system facts. For GA4 the client id, user id and
 * user properties come from the first event and hold for the whole body, so same_ga_identity tells
 * which events may share one. Values are copied out of the events, so both bodies can be built
 * from the same batch.
 */
#include "telemetry/sinks.h"

#include <cinttypes>
#include <cstdio>

#include "base/http_client.h"
#include "settings/system_info.h"
#include "telemetry/schema.h"

namespace qrv::telemetry {
namespace {

// One list for both sinks, so they report the same keys. Only the platform is fixed here.
std::vector<std::pair<const char*, std::string>> system_pairs(const SystemProps& s) {
    return {{"platform", "desktop"}, {"app_version", s.app_version}, {"os_version", s.os_version},
            {"arch", s.arch},        {"chip", s.chip},               {"ram_gb", s.ram_gb},
            {"build", s.build}};
}

// Prefers the install id, which build_event puts in the properties, because distinct_id changes to
// the user id at sign-in. The client id thus stays the same before and after.
std::string ga_client_id(const Event& e) {
    if (e.props.is_object()) {
        auto it = e.props.find("install_id");
        if (it != e.props.end() && it->is_string()) return it->get<std::string>();
    }
    return e.distinct_id;
}

// Saturates instead of overflowing for absurd stored times.
std::int64_t micros_of(std::int64_t ms) {
    std::int64_t out = 0;
    // On overflow the sign of ms picks the end of the range to clamp to.
    if (__builtin_mul_overflow(ms, 1000, &out)) return ms < 0 ? INT64_MIN : INT64_MAX;
    return out;
}

}  // namespace

// The bounds are tested in ascending order, so a size between two labels falls into the next one
// up: 18 gives "24", 40 gives "48-64" and 65 gives "96-128".
std::string ram_bucket(std::uint64_t gb) {
    if (gb == 0) return "other";
    if (gb <= 8) return "8";
    if (gb <= 16) return "16";
    if (gb <= 24) return "24";
    if (gb <= 36) return "32-36";
    if (gb <= 64) return "48-64";
    if (gb <= 128) return "96-128";
    return "128+";
}

SystemProps system_properties(const std::string& version) {
    settings::SystemInfo info = settings::system_info();
    SystemProps s;
    s.app_version = version;
    s.os_version = info.os_version;
    s.chip = truncate_chars(info.cpu, 40);
    s.ram_gb = ram_bucket(info.ram_gb);
    return s;
}

std::string iso8601_utc_ms(std::int64_t ms) {
    // Plain division truncates toward zero, which would break times before 1970. With rounding
    // down, -1 ms gives second -1 and 999 ms, printed as 1969-12-31T23:59:59.999Z.
    auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    std::int64_t secs = floor_div(ms, 1000);
    std::int64_t millis = ms - secs * 1000;
    std::int64_t days = floor_div(secs, 86400);
    std::int64_t sod = secs - days * 86400;
    // days-to-civil over 400-year eras counted from 0000-03-01.
    std::int64_t z = days + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    // Takes the leap days out of the day of the era before dividing by 365. For ms = 0, doe is
    // 135080 and yoe 369, so y is 1969 until the January step below.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, so the leap day falls at the end of the year. For ms = 0, doy 306
    // gives mp 10, d 1 and m 1.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year but belong to the next civil one: 1969
    // becomes 1970.
    if (m <= 2) ++y;
    // Holds seven 64-bit numbers of up to 20 characters, seven separators and the terminator, 148
    // bytes in all.
    char buf[160];
    std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64
                  ".%03" PRId64 "Z",
                  y, m, d, sod / 3600, (sod / 60) % 60, sod % 60, millis);
    return buf;
}

Json posthog_batch_item(const Event& event, const SystemProps& system) {
    Json props = event.props.is_object() ? event.props : Json::object();
    // Written after the copy, so these values replace event properties of the same name.
    for (auto& [key, value] : system_pairs(system)) props[key] = value;
    props["$ip"] = "0.0.0.0";
    props["$geoip_disable"] = true;
    props["$lib"] = "qrv-desktop";
    props["$lib_version"] = system.app_version;
    Json item = Json::object();
    item["event"] = event.name;
    item["distinct_id"] = event.distinct_id;
    // Taken from the event, not made here, so building the body again for a retry yields the same
    // uuid.
    item["uuid"] = event.uuid;
    item["timestamp"] = iso8601_utc_ms(event.ts_ms);
    item["properties"] = std::move(props);
    return item;
}

Json posthog_batch_body(const std::string& api_key, std::span<const Event> batch, const SystemProps& system) {
    Json items = Json::array();
    for (const auto& e : batch) items.push_back(posthog_batch_item(e, system));
    return Json{{"api_key", api_key}, {"batch", std::move(items)}};
}

// Booleans become the strings "true" and "false" and strings are cut to the limit; numbers and
// other kinds pass unchanged.
Json json_to_param(const Json& value, std::size_t limit) {
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_string()) return truncate_chars(value.get<std::string>(), limit);
    return value;
}

std::optional<Json> ga_event(const Event& event) {
    // Skipped for GA, so a batch of nothing but these gives an empty event list.
    if (event.name == "$identify") return std::nullopt;
    std::string name;
    Json params = Json::object();
    const Json& props = event.props;
    // Of an exception, only the first entry's type and four short fields are forwarded; the
    // message and stack stay out.
    if (event.name == "$exception") {
        name = "desktop_error";
        std::string type = "Error";
        if (props.is_object()) {
            auto list = props.find("$exception_list");
            if (list != props.end() && list->is_array() && !list->empty() && (*list)[0].is_object()) {
                auto t = (*list)[0].find("type");
                if (t != (*list)[0].end() && t->is_string()) type = t->get<std::string>();
            }
        }
        params["error_type"] = truncate_chars(type, 100);
        if (props.is_object())
            for (const char* key : {"source", "handled", "command", "error_code"})
                if (props.contains(key)) params[key] = props.at(key);
    } else {
        name = event.name;
        if (props.is_object())
            for (auto it = props.begin(); it != props.end(); ++it) {
                const std::string& key = it.key();
                // The install id is left out because it already travels as client_id.
                if ((!key.empty() && key[0] == '$') || key == "install_id") continue;
                params[key] = it.value();
            }
    }
    for (auto it = params.begin(); it != params.end(); ++it) it.value() = json_to_param(it.value(), 100);
    params["session_id"] = event.session_id;
    params["engagement_time_msec"] = 100;
    return Json{{"name", name}, {"params", std::move(params)}, {"timestamp_micros", micros_of(event.ts_ms)}};
}

Json ga_payload(std::span<const Event> events, const SystemProps& system) {
    // The batch must not be empty, as front() on an empty span is undefined.
    const Event& first = events.front();
    Json body = Json::object();
    body["client_id"] = ga_client_id(first);
    body["non_personalized_ads"] = true;
    Json user = Json::object();
    for (auto& [key, value] : system_pairs(system)) user[key] = Json{{"value", truncate_chars(value, 36)}};
    if (first.props.is_object())
        for (const char* key : {"locale", "signed_in"})
            if (first.props.contains(key)) user[key] = Json{{"value", json_to_param(first.props.at(key), 36)}};
    body["user_properties"] = std::move(user);
    Json list = Json::array();
    for (const auto& e : events)
        if (auto g = ga_event(e)) list.push_back(std::move(*g));
    body["events"] = std::move(list);
    if (first.user_id) body["user_id"] = *first.user_id;
    return body;
}

// Two absent user ids count as equal, while events from before and after a sign-in differ.
bool same_ga_identity(const Event& a, const Event& b) {
    return ga_client_id(a) == ga_client_id(b) && a.user_id == b.user_id;
}

// The endpoint is used as it stands and must not already contain a query string.
std::string ga_url(const GaSink& sink) {
    return sink.endpoint + "?measurement_id=" + http::url_encode(sink.measurement_id) +
           "&api_secret=" + http::url_encode(sink.api_secret);
}

}  // namespace qrv::telemetry

/*
 * Reads JSON text under stricter rules than the library applies by itself, and turns values back
 * into text or short descriptions. parse_json hooks a callback into the nlohmann parser, so
 * nesting and repeated keys are checked while the tree is still being built. Its own faults and
 * the library's exceptions both end as a Parse error in the Result. When asked for, sort_keys runs
 * last, on the finished tree.
 */
#include "base/json.h"

#include <algorithm>
#include <set>
#include <vector>

namespace qrv {
namespace {

// Thrown out of the parser callback to stop the parse at once, since returning false there would
// drop the value and carry on. It takes the message up to parse_json, which turns it into an
// ordinary error.
struct StrictFault {
    std::string message;
};

}  // namespace

Result<Json> parse_json(std::string_view text, const JsonReadOptions& options) {
    if (options.reject_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return make_error(ErrorCode::Parse, "byte-order mark at the start of the JSON text");
    }
    // nlohmann skips a BOM by itself; with BOMs allowed that is what we want.
    std::vector<std::set<std::string>> seen_keys;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // depth counts the containers already open, 0 for the outermost, hence the + 1.
                // With a limit of 128, a container at level 127 passes and one at level 128 is
                // refused before its contents are read.
                if (depth + 1 >= options.depth_limit) {
                    throw StrictFault{"JSON nested too deeply"};
                }
                // One key set is held per open object and dropped at its end, so sibling and
                // nested objects may use the same key. Arrays need none, because a key event
                // belongs to the innermost open object.
                if (event == Json::parse_event_t::object_start) seen_keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!seen_keys.empty()) seen_keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (options.reject_duplicate_keys && !seen_keys.empty()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    if (!seen_keys.back().insert(key).second) {
                        throw StrictFault{"duplicate field `" + key + "`"};
                    }
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        if (options.sort_object_keys) sort_keys(value);
        return value;
    } catch (const StrictFault& fault) {
        return make_error(ErrorCode::Parse, fault.message);
    } catch (const Json::exception& e) {
        return make_error(ErrorCode::Parse, e.what());
    }
}

void sort_keys(Json& value) {
    if (value.is_array()) {
        for (auto& element : value) sort_keys(element);
        return;
    }
    if (!value.is_object()) return;
    // ordered_json keeps insertion order, so ordering means moving the members out, sorting them
    // and filling a fresh object. Keys compare byte by byte: "B" comes before "a".
    std::vector<std::pair<std::string, Json>> members;
    members.reserve(value.size());
    for (auto& [key, member] : value.items()) {
        sort_keys(member);
        members.emplace_back(key, std::move(member));
    }
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::object();
    for (auto& [key, member] : members) sorted[key] = std::move(member);
    value = std::move(sorted);
}

std::string to_compact_json(const Json& value) {
    // With the default handler, dump would throw on a string that is not valid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The result points into `value`, so it must not be used after `value` is changed or destroyed. An
// empty path gives `value` itself.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* at = &value;
    for (const std::string_view key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(std::string(key));
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace qrv

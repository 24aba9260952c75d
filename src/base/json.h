#pragma once
// JSON values, a strict reader for the files the program keeps, and writers with fixed layouts.
// `Json` keeps members in insertion order: records write their declared field order; free-form
// objects are put in ascending byte order of their keys with `sort_keys`.

#include <nlohmann/json.hpp>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qrv {

using Json = nlohmann::ordered_json;

// Nesting deeper than this is refused by default: values are copied, written and destroyed
// recursively, so a hostile file nested 100,000 deep would otherwise exhaust the stack.
inline constexpr int kJsonDepthLimit = 128;

struct JsonReadOptions {
    bool reject_duplicate_keys = true;  // else a later duplicate replaces the earlier value
    bool reject_bom = true;             // a leading UTF-8 byte-order mark is an error
    int depth_limit = kJsonDepthLimit;  // a container at this nesting level or deeper is an error
                                        // (the top-level value is level 1)
    bool sort_object_keys = false;      // put every object's members in ascending key order
};

// Parses one JSON document; white space may surround it, nothing else. Integers without
// fraction or exponent stay integers (unsigned when non-negative); anything else is a double.
// Fails with ErrorCode::Parse and a message naming the fault.
[[nodiscard]] Result<Json> parse_json(std::string_view text, const JsonReadOptions& options = {});

// Recursively orders the members of every object by the bytes of their keys.
void sort_keys(Json& value);

// No white space at all. Non-finite numbers are written as null; invalid UTF-8 is replaced.
[[nodiscard]] std::string to_compact_json(const Json& value);
// Two-space indentation, one member or element per line, no final line break; "[]" and "{}"
// for empty containers.
[[nodiscard]] std::string to_pretty_json(const Json& value);

// How a value is named in messages, e.g. `string "yes"`, `integer 5`, `floating point 2.5`,
// `boolean true`, `null`, `sequence`, `map`.
[[nodiscard]] std::string describe_json_value(const Json& value);

// The member reached by following `path` through nested objects, or null when a step is missing
// or not an object.
[[nodiscard]] const Json* json_at(const Json& value, std::initializer_list<std::string_view> path);

// True for an integer written without fraction or exponent that fits in 64 unsigned bits.
[[nodiscard]] inline bool is_json_u64(const Json& value) { return value.is_number_unsigned(); }

}  // namespace qrv

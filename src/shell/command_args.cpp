/*
 * Turns the JSON arguments of a command into typed values or into one uniform error. Each reader
 * looks its key up through member, checks the JSON kind without coercing it, and only then
 * extracts the value. Required readers report an absent key, while the optional ones treat absent
 * and null alike as an empty optional inside a successful result. The more specific readers build
 * on the basic ones: u64_within on u64, one_of on text.
 */
#include "shell/command_args.h"

namespace qrv::shell {
namespace {

// The system reads a path or a text only up to its first NUL: "/etc/passwd\0.mp4" would pass a
// check of its end and open something else.
bool holds_nul(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_structured()) {
        for (const auto& [key, element] : value.items()) {
            // Keys are searched as well as values, and the recursion reaches strings at any depth
            // of nested arrays and objects.
            if (key.find('\0') != std::string::npos || holds_nul(element)) return true;
        }
    }
    return false;
}

}  // namespace

// Arguments that are not an object behave as if every key were absent. The pointer leads into the
// JSON the caller passed to the constructor, which is held by reference and must outlive this
// object.
const Json* CommandArgs::member(const std::string& key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Error CommandArgs::missing(const std::string& key) const {
    return make_error(ErrorCode::Invalid, "invalid args `" + key + "` for command `" + command_ + "`: command " +
                                              command_ + " missing required key " + key);
}

Error CommandArgs::wrong(const std::string& key, const Json& found, const std::string& expected) const {
    // An integer of the wrong sign or size has the right type but a bad value. For u64, -5 gives
    // "invalid value", while 1.5 or a string gives "invalid type".
    const bool type_ok = (found.is_number_integer() && (expected == "u64" || expected == "i64"));
    const std::string kind = type_ok ? "invalid value: " : "invalid type: ";
    return make_error(ErrorCode::Invalid, "invalid args `" + key + "` for command `" + command_ + "`: " + kind +
                                              describe_json_value(found) + ", expected " + expected);
}

Error CommandArgs::with_nul(const std::string& key) const {
    return invalid(key, "invalid value: a string holding a NUL character, expected one without");
}

Error CommandArgs::invalid(const std::string& key, const std::string& reason) const {
    return make_error(ErrorCode::Invalid, "invalid args `" + key + "` for command `" + command_ + "`: " + reason);
}

Result<std::string> CommandArgs::text(const std::string& key) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong(key, *v, "a string");
    if (holds_nul(*v)) return with_nul(key);
    return v->get<std::string>();
}

Result<bool> CommandArgs::boolean(const std::string& key) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    if (!v->is_boolean()) return wrong(key, *v, "a boolean");
    return v->get<bool>();
}

Result<std::uint64_t> CommandArgs::u64(const std::string& key) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    // Json keeps unsigned, signed and floating numbers as separate kinds, so a negative number or
    // 1.0 is refused here rather than converted.
    if (!v->is_number_unsigned()) return wrong(key, *v, "u64");
    return v->get<std::uint64_t>();
}

Result<std::uint64_t> CommandArgs::u64_within(const std::string& key, std::uint64_t min, std::uint64_t max) const {
    auto value = u64(key);
    // A failed read passes through with its own error. Both bounds are inclusive.
    if (!value || (*value >= min && *value <= max)) return value;
    // The wording leaves out a bound that excludes nothing: (0, 10) reads "of at most 10", (1,
    // UINT64_MAX) reads "of at least 1", and (2, 8) reads "from 2 to 8".
    const std::string range = min == 0          ? "of at most " + std::to_string(max)
                              : max == UINT64_MAX ? "of at least " + std::to_string(min)
                                                  : "from " + std::to_string(min) + " to " + std::to_string(max);
    return invalid(key, "invalid value: integer `" + std::to_string(*value) + "`, expected a u64 " + range);
}

Result<std::int64_t> CommandArgs::i64(const std::string& key) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    if (v->is_number_unsigned()) {
        // The comparison is made unsigned, before the cast. 9223372036854775808, one above
        // INT64_MAX, is refused here instead of turning into a negative number.
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return wrong(key, *v, "i64");
        return static_cast<std::int64_t>(v->get<std::uint64_t>());
    }
    if (!v->is_number_integer()) return wrong(key, *v, "i64");
    return v->get<std::int64_t>();
}

Result<std::optional<double>> CommandArgs::optional_number(const std::string& key) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return std::optional<double>{};
    // Integers are accepted too and converted to double, so magnitudes above 2^53 may be rounded.
    if (!v->is_number()) return wrong(key, *v, "f64");
    return std::optional<double>{v->get<double>()};
}

Result<std::optional<std::string>> CommandArgs::optional_text(const std::string& key) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return wrong(key, *v, "a string");
    if (holds_nul(*v)) return with_nul(key);
    return std::optional<std::string>{v->get<std::string>()};
}

Result<std::string> CommandArgs::one_of(const std::string& key, std::initializer_list<std::string_view> choices) const {
    auto value = text(key);
    if (!value) return value;
    std::string expected;
    for (const std::string_view choice : choices) {
        if (*value == choice) return value;
        // The list of choices grows during the search but is used only when nothing matches. The
        // choices a and b become "`a`, `b`".
        expected += (expected.empty() ? "`" : ", `") + std::string(choice) + "`";
    }
    return invalid(key, "unknown variant `" + *value + "`, expected one of " + expected);
}

Result<std::vector<std::string>> CommandArgs::texts(const std::string& key, std::size_t max_count) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    if (!v->is_array()) return wrong(key, *v, "a sequence");
    // The length is checked before any element is examined or copied, so an oversized list costs
    // no per-element work.
    if (v->size() > max_count) {
        return invalid(key, "invalid length " + std::to_string(v->size()) + ", expected at most " +
                                std::to_string(max_count) + " texts");
    }
    std::vector<std::string> out;
    for (const auto& element : *v) {
        // One bad element fails the whole call and no partial list is returned. The error
        // describes that element but names only the list's key, not the position. An empty array
        // is valid and gives an empty vector.
        if (!element.is_string()) return wrong(key, element, "a string");
        if (holds_nul(element)) return with_nul(key);
        out.push_back(element.get<std::string>());
    }
    return out;
}

Result<Json> CommandArgs::json(const std::string& key) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    // The value is copied out, so the result does not depend on the lifetime of the call's
    // arguments.
    return *v;
}

Result<std::optional<Json>> CommandArgs::optional_json(const std::string& key) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return std::optional<Json>{};
    return std::optional<Json>{*v};
}

Result<settings::Prefs> CommandArgs::prefs(const std::string& key) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    // The whole record is searched before it is deserialised, so a NUL under a key the settings
    // would ignore also refuses the call.
    if (holds_nul(*v)) return with_nul(key);  // its folders and names reach the system
    auto record = settings::deserialize_prefs_value(*v);
    if (!record) {
        return make_error(ErrorCode::Invalid,
                          "invalid args `" + key + "` for command `" + command_ + "`: " + record.error().message);
    }
    return std::move(record).value();
}

Result<std::uint64_t> CommandArgs::channel(const std::string& key) const {
    const Json* v = member(key);
    if (!v) return missing(key);
    const Json* id = v->is_object() ? json_at(*v, {"__channel__"}) : nullptr;
    // A value that is not an object, an absent id and a negative or fractional id all end here.
    // The error describes the whole argument, not just the id.
    if (!id || !id->is_number_unsigned()) return wrong(key, *v, "a channel");
    return id->get<std::uint64_t>();
}

}  // namespace qrv::shell

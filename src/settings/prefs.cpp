/*
 * Turns the settings record into JSON and back, and keeps it on disk as prefs.json. Reading runs
 * from bytes through a strict parse to a JSON value, then field by field over a record of
 * defaults; the interface's already parsed values join at the second step. Writing goes the other
 * way through one function that fixes the key order, shared by the file and interface forms. Field
 * numbers tie the key table, the field reader and the array form together, so these must change in
 * step.
 */
#include "settings/prefs.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/file_io.h"
#include "base/log.h"
#include "platform/file_aside.h"
#include "platform/user_dirs.h"

namespace qrv::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppId = "co.qorvin.qrv";
constexpr int kMaxDepth = 128;  // a container at this level is refused (the record is level 1)

// A key's position is its field number and must match the case in read_field and the declared
// order in Prefs. A new field also needs a line in ordered_record, a higher kPrefsFieldCount and a
// new count in the array length message. Too few entries here still compile and leave an empty key
// at the end.
constexpr std::array<std::string_view, kPrefsFieldCount> kKeys = {
    "show_edit_choice",   "favourite_presets", "update_snooze_until", "default_preview_mode",
    "default_zoom",       "show_help_prompts", "models_dir",          "export_dir",
    "execution_provider", "tile_size",         "default_codec",       "manifest_url",
    "releases_url",       "site_url",          "models_prompt_done",  "preview_duration",
    "language",           "share_usage_data",
};

Error type_error(const Json& found, std::string_view expected) {
    return make_error(ErrorCode::Invalid,
                      "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

Status read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return type_error(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Status read_string(const Json& v, std::string& out) {
    if (!v.is_string()) return type_error(v, "a string");
    out = v.get<std::string>();
    return {};
}

Status read_optional_string(const Json& v, std::optional<std::string>& out) {
    // Null clears the value, while "" is kept as a present, empty string.
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return type_error(v, "a string");
    out = v.get<std::string>();
    return {};
}

Status read_string_list(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return type_error(v, "a sequence");
    // Filled apart from out, so a wrong element halfway through leaves the previous list
    // untouched.
    std::vector<std::string> list;
    list.reserve(v.size());
    for (const auto& element : v) {
        if (!element.is_string()) return type_error(element, "a string");
        list.push_back(element.get<std::string>());
    }
    out = std::move(list);
    return {};
}

Status read_u64(const Json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return {};
    }
    // The parser stores a number without a minus sign as unsigned, so what arrives here is
    // normally negative: -5 is refused as an invalid value. A fraction such as 288.5 is no integer
    // and falls through to the type error.
    if (v.is_number_integer()) {
        // Written without a minus sign it would have been unsigned; "-0" is still zero.
        if (v.get<std::int64_t>() == 0) {
            out = 0;
            return {};
        }
        return make_error(ErrorCode::Invalid, "invalid value: " + describe_json_value(v) + ", expected u64");
    }
    return type_error(v, "u64");
}

// Reads one field by its number from a parsed value.
Status read_field(Prefs& p, std::size_t index, const Json& v) {
    switch (index) {
        case 0: return read_bool(v, p.show_edit_choice);
        case 1: return read_string_list(v, p.favourite_presets);
        case 2: return read_optional_string(v, p.update_snooze_until);
        case 3: return read_string(v, p.default_preview_mode);
        case 4: return read_string(v, p.default_zoom);
        case 5: return read_bool(v, p.show_help_prompts);
        case 6: return read_optional_string(v, p.models_dir);
        case 7: return read_optional_string(v, p.export_dir);
        case 8: return read_string(v, p.execution_provider);
        case 9: return read_u64(v, p.tile_size);
        case 10:
            // Takes a value of whatever JSON kind, with no type check. Sorting the keys makes two
            // records with the same members compare equal whatever order they were written in.
            p.default_codec = v;
            sort_keys(p.default_codec);
            return {};
        case 11: return read_string(v, p.manifest_url);
        case 12: return read_string(v, p.releases_url);
        case 13: return read_string(v, p.site_url);
        case 14: return read_bool(v, p.models_prompt_done);
        case 15: return read_string(v, p.preview_duration);
        case 16: return read_string(v, p.language);
        case 17: return read_bool(v, p.share_usage_data);
        // Reached only if a caller passes a number outside the table; prefs_from_value rules that
        // out with the key lookup and the array length check.
        default: QRV_CHECK(false);
    }
    return {};
}

// The record from a parsed value: an object by key (in the order it holds its members), an
// array by position. Absent fields keep the defaults.
Result<Prefs> prefs_from_value(const Json& value) {
    Prefs prefs = default_prefs();
    if (value.is_object()) {
        // Ascending key order decides which fault is named first, however the caller built it.
        std::vector<std::pair<std::string_view, const Json*>> members;
        // The views and pointers borrow from value, which must stay unchanged until the loop below
        // ends.
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
        // If both tile_size and language have wrong types, the error is about language, because
        // "l" sorts before "t".
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, member] : members) {
            const auto index = prefs_field_index(key);
            if (!index) continue;
            if (auto ok = read_field(prefs, *index, *member); !ok) return std::move(ok).error();
        }
        return prefs;
    }
    if (value.is_array()) {
        // Checked before reading, as an element numbered 18 would have no field to go to.
        if (value.size() > kPrefsFieldCount) {
            return make_error(ErrorCode::Invalid, "invalid length " + std::to_string(value.size()) +
                                                      ", expected struct Prefs with 18 elements");
        }
        // A shorter array fills only the leading fields: [false] sets show_edit_choice and leaves
        // the other 17 at their defaults.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto ok = read_field(prefs, i, value[i]); !ok) return std::move(ok).error();
        }
        return prefs;
    }
    return type_error(value, "struct Prefs");
}

// Carries a refusal out of the parser callback, whose bool result can drop a value but not fail
// the parse. It does not derive from Json::exception, so deserialize_prefs catches the two
// separately.
struct ReadFault {
    std::string message;
};

// The order of the assignments below is the key order of the output, so they follow the
// declaration of Prefs. Unset optional texts are written as null rather than left out, which keeps
// all the keys present.
Json ordered_record(const Prefs& p) {
    Json out = Json::object();
    auto optional_text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json codec = p.default_codec;
    sort_keys(codec);  // a record built in code may hold its members in any order
    out["show_edit_choice"] = p.show_edit_choice;
    out["favourite_presets"] = p.favourite_presets;
    out["update_snooze_until"] = optional_text(p.update_snooze_until);
    out["default_preview_mode"] = p.default_preview_mode;
    out["default_zoom"] = p.default_zoom;
    out["show_help_prompts"] = p.show_help_prompts;
    out["models_dir"] = optional_text(p.models_dir);
    out["export_dir"] = optional_text(p.export_dir);
    out["execution_provider"] = p.execution_provider;
    out["tile_size"] = p.tile_size;
    out["default_codec"] = std::move(codec);
    out["manifest_url"] = p.manifest_url;
    out["releases_url"] = p.releases_url;
    out["site_url"] = p.site_url;
    out["models_prompt_done"] = p.models_prompt_done;
    out["preview_duration"] = p.preview_duration;
    out["language"] = p.language;
    out["share_usage_data"] = p.share_usage_data;
    return out;
}

}  // namespace

fs::path app_data_dir() {
    if (const char* value = std::getenv("QRV_APP_DATA")) return fs::path(value);
    auto base = platform::user_data_dir();
    if (!base) {
        log::error("app data dir: " + base.error().message);
        std::abort();
    }
    return *base / kAppId;
}

Prefs default_prefs() {
    Prefs prefs;
    // These three addresses are set here and not in the struct, so a plain Prefs{} has them empty
    // and differs from the defaults.
    prefs.manifest_url = "https://storage.qorvin.co/models/manifest.json";
    prefs.releases_url = "https://storage.qorvin.co/desktop/releases.json";
    prefs.site_url = "https://qorvin.co";
    return prefs;
}

std::optional<std::size_t> prefs_field_index(std::string_view key) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == key) return i;
    }
    return std::nullopt;
}

Result<Prefs> deserialize_prefs(std::string_view bytes) {
    // Tested before parsing because the JSON library skips a leading byte-order mark by itself.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return make_error(ErrorCode::Parse, "byte-order mark at the start of prefs.json");
    }
    // Only the record's own known keys must be unique; inside default_codec a later duplicate
    // replaces the earlier one, and unknown keys are dropped anyway.
    std::array<bool, kPrefsFieldCount> seen{};
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            // The callback gets the number of containers already open, 0 for the record itself.
            // The container at level 128 arrives with depth 127, and 127 + 1 reaches the limit;
            // level 127 still passes.
            if (depth + 1 >= kMaxDepth) throw ReadFault{"recursion limit exceeded"};
        } else if (event == Json::parse_event_t::key && depth == 1) {
            const auto index = prefs_field_index(parsed.get_ref<const std::string&>());
            if (index) {
                if (seen[*index]) throw ReadFault{"duplicate field `" + std::string(kKeys[*index]) + "`"};
                seen[*index] = true;
            }
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(bytes.begin(), bytes.end(), callback, /*allow_exceptions=*/true,
                            /*ignore_comments=*/false);
    } catch (const ReadFault& fault) {
        return make_error(ErrorCode::Parse, fault.message);
    } catch (const Json::exception& e) {
        return make_error(ErrorCode::Parse, e.what());
    }
    auto prefs = prefs_from_value(value);
    // Field faults come back as Invalid; the text is kept but the code becomes Parse, so every
    // failure of this function has one code.
    if (!prefs) return make_error(ErrorCode::Parse, std::move(prefs).error().message);
    return prefs;
}

Prefs load_prefs(const fs::path& dir) {
    const fs::path file = dir / "prefs.json";
    auto bytes = read_regular_file(file, kSettingsFileLimit);
    if (!bytes) {
        // Faults of reading and faults of content are reported by different calls, yet both end in
        // the defaults, so callers have no error to handle.
        platform::report_read_fault(file, bytes.error());
        return default_prefs();
    }
    auto prefs = deserialize_prefs(*bytes);
    if (!prefs) {
        // Moved aside before the next save could write the defaults over it.
        platform::report_invalid_file(file, "is not valid (" + prefs.error().message + ")");
        return default_prefs();
    }
    return std::move(prefs).value();
}

std::string prefs_file_text(const Prefs& prefs) { return to_pretty_json(ordered_record(prefs)); }

Status save_prefs(const fs::path& dir, const Prefs& prefs) {
    // The folder must exist before the file can be written into it; if it cannot be made, nothing
    // is written and that error is returned.
    if (auto made = platform::create_private_folders(dir); !made) return made;
    return write_file_atomic(dir / "prefs.json", prefs_file_text(prefs));
}

Json prefs_to_json(const Prefs& prefs) { return ordered_record(prefs); }

std::string serialize_prefs(const Prefs& prefs) { return to_compact_json(ordered_record(prefs)); }

// Errors keep the code Invalid here, unlike those from deserialize_prefs.
Result<Prefs> deserialize_prefs_value(const Json& value) { return prefs_from_value(value); }

}  // namespace qrv::settings

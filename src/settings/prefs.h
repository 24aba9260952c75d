#pragma once
// The settings record and prefs.json. No settings object lives in memory: every reader calls
// load_prefs again, so a saved change reaches the next reader at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qrv::settings {

// Field order is the key order of prefs.json and of the interface's JSON.
struct Prefs {
    bool show_edit_choice = true;
    std::vector<std::string> favourite_presets;
    std::optional<std::string> update_snooze_until;
    std::string default_preview_mode = "single";
    std::string default_zoom = "fit";
    bool show_help_prompts = true;
    std::optional<std::string> models_dir;  // "" stays "" here: the reader of the folder decides
    std::optional<std::string> export_dir;
    std::string execution_provider = "auto";
    std::uint64_t tile_size = 0;
    Json default_codec = Json::object();  // members of every object inside in ascending key order
    std::string manifest_url;
    std::string releases_url;
    std::string site_url;
    bool models_prompt_done = false;
    std::string preview_duration = "2s";
    std::string language = "system";
    bool share_usage_data = true;

    bool operator==(const Prefs&) const = default;
};

inline constexpr std::size_t kPrefsFieldCount = 18;

// The per-user application data folder: QRV_APP_DATA exactly as set, else
// $XDG_DATA_HOME/co.qorvin.qrv, else $HOME/.local/share/co.qorvin.qrv. Never creates it.
// When none of these can be named it logs "app data dir: <reason>" and aborts. Thread-safe.
[[nodiscard]] std::filesystem::path app_data_dir();

// Every default.
[[nodiscard]] Prefs default_prefs();

// dir/prefs.json; never fails: any fault in the file gives default_prefs(). A prefs.json that is
// there but unusable (not a valid record, not a regular file, too large, unreadable) is renamed to
// a free prefs.corrupt[-N].json, so the next save cannot destroy it, with one log line naming the
// reason; a missing file is no fault and nothing else is written.
[[nodiscard]] Prefs load_prefs(const std::filesystem::path& dir);

// Creates dir (mode 0700 for folders made here) and replaces dir/prefs.json whole, atomically.
// The error is the failing operation's own message, with no context added.
[[nodiscard]] Status save_prefs(const std::filesystem::path& dir, const Prefs& prefs);

// The bytes of prefs.json -> record. Strict: BOM, duplicate known keys, trailing text, wrong
// types, nesting 128 deep, an array of more than 18 elements are errors (ErrorCode::Parse).
[[nodiscard]] Result<Prefs> deserialize_prefs(std::string_view bytes);

// prefs.json's content: two-space layout, all 18 keys, no final line break.
[[nodiscard]] std::string prefs_file_text(const Prefs& prefs);

// Field number 0..17 in declared order, or nothing for an unknown key (case-sensitive).
[[nodiscard]] std::optional<std::size_t> prefs_field_index(std::string_view key);
[[nodiscard]] inline std::optional<std::size_t> prefs_field_index_value(std::string_view key) {
    return prefs_field_index(key);
}

// The interface's forms (prefs_get reply, prefs_set argument).
// Compact JSON text of all 18 members.
[[nodiscard]] std::string serialize_prefs(const Prefs& prefs);
// The same as a JSON value (members in declared order).
[[nodiscard]] Json prefs_to_json(const Prefs& prefs);
// An already parsed value -> record; absent keys take defaults, unknown keys are skipped. The
// error text names the kind found and the kind expected, e.g.
// "invalid type: floating point `288.5`, expected u64" (ErrorCode::Invalid).
[[nodiscard]] Result<Prefs> deserialize_prefs_value(const Json& value);

}  // namespace qrv::settings

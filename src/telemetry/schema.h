#pragma once
// The event allow-list: which events exist, which the interface may send, and how each property
// is checked, clamped or reduced to a coarse bucket before it leaves the machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qrv::telemetry {

// The sanitized properties (keys in ascending byte order), or nothing when the event is unknown
// or, with from_ui, not one the interface may send. Pure and thread-safe.
[[nodiscard]] std::optional<Json> sanitize_props(std::string_view name, const Json& props, bool from_ui,
                                                 const std::vector<std::string>& known_models);

// At most n Unicode characters; a longer text keeps n-1 and ends with U+2026.
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t n);

// Bucket labels, exposed for tests and callers that label numbers themselves.
[[nodiscard]] std::string res_label(double v);
[[nodiscard]] std::string dur_label(double v);
[[nodiscard]] std::string fps_label(double v);
[[nodiscard]] std::string size_label(double v);
[[nodiscard]] std::string frames_label(double v);

// True for 1 to 48 bytes of a-z, 0-9, ".", "_" and "-".
[[nodiscard]] bool is_model_token(std::string_view text);

}  // namespace qrv::telemetry

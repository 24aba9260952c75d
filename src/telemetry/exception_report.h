#pragma once
// $exception reports: the property object, stack frames of the interface's scripts and of native
// code, and the value of a crash message. Every text that leaves in a report is scrubbed. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qrv::telemetry {

// `lang` of native frames, and the `source` / mechanism type of native crash reports.
inline constexpr std::string_view kNativeLang = "cpp";
inline constexpr std::string_view kNativeCrashSource = "cpp_panic";

// {$exception_list: [exception], $exception_level, source, handled}.
[[nodiscard]] Json build_exception_props(std::string_view source, std::string_view type, std::string_view value,
                                         std::vector<Json> frames, bool handled);

[[nodiscard]] Json stack_frame(std::string_view lang, std::string_view function, std::string_view filename,
                               std::optional<std::uint32_t> lineno, std::optional<std::uint32_t> colno);

// Frames of a script stack ("function@file:line:col" per line), outermost call first; at most 30.
[[nodiscard]] std::vector<Json> parse_js_stack(std::string_view stack);

// Frames of the program's own code (symbols starting "qrv::" or "qrv_cli::") in a backtrace
// rendered as "N: symbol" lines, each optionally followed by "at file:line:col"; at most 30,
// outermost first. Without any such frame: one "<panic>" frame at the crash location.
[[nodiscard]] std::vector<Json> parse_backtrace(std::string_view text, std::string_view file, std::uint32_t line,
                                                std::uint32_t column);

// A message holding "`Err` value:" (or "Err value:") is cut after the marker and given the
// error class of what followed: "... Err value: <not_found>".
[[nodiscard]] std::string err_value_code(std::string_view message);

// An unsigned 32-bit decimal: optional "+", then 1+ ASCII digits, at most 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view text);

// The exception type of an interface error message (text before the first ":" when it is at
// most 40 ASCII letters and digits, else "Error").
[[nodiscard]] std::string js_error_type(std::string_view kind, std::string_view message);

}  // namespace qrv::telemetry

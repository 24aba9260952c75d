#pragma once
// Diagnostics go to stderr; stdout is program output only. Never log tokens, codes or keys.

#include <string_view>

namespace qrv::log {

// "qrv: " + text, one line. Thread-safe: lines from several threads never interleave.
void info(std::string_view text) noexcept;
void warn(std::string_view text) noexcept;
void error(std::string_view text) noexcept;

// A fixed program message ("video encoder selected: ...") printed exactly as given plus a line
// break, with no prefix. Thread-safe.
void line(std::string_view text) noexcept;

// Text written exactly as given (no prefix, no added line break), under the same lock: the one
// writer of standard error, for programs that print their own lines there (qrv_cli).
void raw(std::string_view text) noexcept;

}  // namespace qrv::log

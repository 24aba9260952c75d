#pragma once
// The gate every text of an exception report passes before it leaves the machine: home folder,
// paths, quoted file names, e-mail addresses, URLs and token-like strings become fixed markers.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace qrv::telemetry {

// Origin of the embedded interface (its scripts' file names keep their path in stack frames).
inline constexpr std::string_view kInterfaceOrigin = "qrv://localhost";

// Scrubbed text of at most `limit` characters. Reads HOME (else USERPROFILE) on every call.
// Pure otherwise; thread-safe.
[[nodiscard]] std::string scrub_text(std::string_view text, std::size_t limit);

// True when the text (less trailing ")", ",", ".", ":", ";", "]") ends in a listed media,
// model or data file extension, in any letter case.
[[nodiscard]] bool is_media_extension(std::string_view text);

// End of the path that starts at `start` and whether it has two or more separators.
[[nodiscard]] std::pair<std::size_t, bool> path_end(std::u32string_view chars, std::size_t start);

// The word without leading and trailing characters outside [A-Za-z0-9+/=_-].
[[nodiscard]] std::string token_trim(std::string_view word);

}  // namespace qrv::telemetry

#pragma once
// Version texts of the release feed and the feed's date-times. Pure and thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qrv::update {

// Leading lowercase "v"s dropped, split at every "."; each piece trimmed of Unicode white space and
// read as an unsigned decimal with an optional "+"; a piece that does not read (empty, "0-beta",
// past 64 bits) is 0.
[[nodiscard]] std::vector<std::uint64_t> version_parts(std::string_view version);

// True when `a` is newer than `b`: the first differing part decides, a missing part counts 0.
[[nodiscard]] bool version_newer(std::string_view a, std::string_view b);

// "YYYY-MM-DDTHH:MM:SS" with any trailing "Z"s, read as UTC, fields not range-checked; nothing
// for another form (a bare date included) or a result beyond 64 bits.
[[nodiscard]] std::optional<std::int64_t> feed_time_to_unix(std::string_view text);

// The snooze date written to prefs: midnight UTC `days` days after the UTC day of `now_unix`
// (36500 days when `days` < 1), as "YYYY-MM-DDT00:00:00Z" with at least four year digits.
// Fails (Invalid) when the year would need more than five digits.
[[nodiscard]] Result<std::string> snooze_until_text(std::int64_t now_unix, std::int64_t days);

// Whole seconds since 1970 from the system clock; 0 before 1970.
[[nodiscard]] std::int64_t unix_now();

}  // namespace qrv::update

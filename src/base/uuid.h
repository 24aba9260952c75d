#pragma once
// Random identifiers in the canonical 8-4-4-4-12 lowercase form.

#include <chrono>
#include <string>

namespace qrv {

// Version 4: 122 random bits.
[[nodiscard]] std::string uuid_v4();
// Version 7: 48-bit Unix milliseconds of `now`, then random bits; sorts by time.
[[nodiscard]] std::string uuid_v7(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace qrv

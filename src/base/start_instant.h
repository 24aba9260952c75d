#pragma once
// The instant the process started, recorded once by the program's entry before anything else.

#include <chrono>
#include <optional>

namespace qrv {

// Records now as the start instant; only the first call has an effect. Thread-safe.
void record_start_instant() noexcept;
// Milliseconds since the recorded instant, or nothing when none was recorded.
[[nodiscard]] std::optional<std::chrono::milliseconds> elapsed_since_start() noexcept;

}  // namespace qrv

/*
 * Keeps one steady-clock instant, unaffected by wall-clock changes, and measures from it. The flag
 * is stored with release after g_start and loaded with acquire, so a reader that sees it set also
 * sees the instant.
 */
#include "base/start_instant.h"

#include <atomic>
#include <mutex>

namespace qrv {
namespace {
using Clock = std::chrono::steady_clock;
std::once_flag g_once;
Clock::time_point g_start;
std::atomic<bool> g_recorded{false};
}  // namespace

void record_start_instant() noexcept {
    std::call_once(g_once, [] {
        g_start = Clock::now();
        g_recorded.store(true, std::memory_order_release);
    });
}

std::optional<std::chrono::milliseconds> elapsed_since_start() noexcept {
    if (!g_recorded.load(std::memory_order_acquire)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start);
}

}  // namespace qrv

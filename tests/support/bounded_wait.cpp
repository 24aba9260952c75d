/*
 * Polls on the calling thread against a steady clock, so that a change of the system time neither
 * stretches nor cuts the wait.
 */
#include "bounded_wait.h"

#include <string>
#include <thread>

namespace qrv::test {

::testing::AssertionResult wait_until(const std::function<bool()>& holds, std::string_view awaited,
                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        // Checked only after the condition was false, so even a zero limit tests it once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "gave up after " << std::to_string(limit.count()) << " ms waiting until " << awaited;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qrv::test

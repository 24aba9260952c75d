#pragma once
// Waiting for a state that another thread or process brings about: polled, and never for ever.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace qrv::test {

// Long enough for a machine crowded by other builds and test runs, and well short of a test's
// timeout, so a test that gives up still says what it awaited instead of being killed mute.
inline constexpr std::chrono::seconds kCrowdedMachineWait{60};

// Polls `holds` every 10 ms until it is true, then succeeds. Once `limit` has passed it fails with
// "gave up after <limit> waiting until <awaited>". Blocks the calling thread.
//   ASSERT_TRUE(test::wait_until([&] { return fs::exists(part); }, part.string() + " exists"));
[[nodiscard]] ::testing::AssertionResult wait_until(const std::function<bool()>& holds, std::string_view awaited,
                                                    std::chrono::milliseconds limit = kCrowdedMachineWait);

}  // namespace qrv::test

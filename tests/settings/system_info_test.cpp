/*
 * Checks the memory size in whole GiB and the device id, a hash made from the machine's own id.
 * Fixed inputs go through the conversion functions first; the last two tests read the running
 * machine, so they compare calls with each other or check only that a value is present.
 */
#include "settings/system_info.h"

#include <gtest/gtest.h>

#include "platform/system_facts.h"

namespace qrv::settings {
namespace {

TEST(RamGb, RoundsHalfUp) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    struct Case {
        std::uint64_t bytes;
        std::uint64_t gb;
    };
    // 16 GiB less 300 MiB is 15 GiB and 724 MiB, past the half, so it gives 16. For UINT64_MAX,
    // adding half a GiB before the shift would wrap to 0.
    const Case cases[] = {
        {0, 0},
        {kGiB / 2 - 1, 0},
        {kGiB / 2, 1},
        {7 * kGiB + kGiB / 2, 8},                  // 7.5 GiB
        {7 * kGiB + 2 * kGiB / 5, 7},              // 7.4 GiB
        {16 * kGiB - 300 * kMiB, 16},
        {UINT64_MAX, (UINT64_MAX >> 30) + 1},      // no overflow at the top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ram_gb_from_bytes(c.bytes), c.gb);
    }
}

TEST(DeviceId, HashOfThePrefixedUpperCaseId) {
    EXPECT_EQ(device_id_hash("0123456789ABCDEF0123456789ABCDEF"),
              "53bddbec6364c0d5510d5c56d0022c157ce96ed8bedf0f340dc990ff4f5bd667");
    auto made = device_id_from(std::string("0123456789ABCDEF0123456789ABCDEF"));
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, "53bddbec6364c0d5510d5c56d0022c157ce96ed8bedf0f340dc990ff4f5bd667");
    auto failed = device_id_from(make_error(ErrorCode::NotFound, "no machine id"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "cannot read this computer's identifier: no machine id");
}

TEST(DeviceId, ComputedOnceFromThisMachine) {
    auto machine_id = platform::read_machine_id();
    auto first = init_device_id();
    auto second = init_device_id();
    // Where the machine id cannot be read, the device id must fail as well.
    ASSERT_EQ(first.has_value(), machine_id.has_value());
    if (machine_id) {
        EXPECT_EQ(*first, device_id_hash(*machine_id));
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(first->size(), 64u);
        // The raw machine id must not show up inside the hash.
        EXPECT_EQ(first->find(*machine_id), std::string::npos);
    }
}

TEST(SystemInfo, DescribesThisMachine) {
    const auto info = system_info();
    EXPECT_FALSE(info.os_version.empty());
    EXPECT_GT(info.ram_gb, 0u);
}

}  // namespace
}  // namespace qrv::settings

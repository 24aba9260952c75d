#include "platform/memory_reuse.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace qrv::platform {
namespace {

std::uint64_t minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

// Page faults of allocating `size` bytes, writing every page and freeing them again.
std::uint64_t faults_of_a_block(std::size_t size) {
    const std::uint64_t before = minor_faults();
    auto block = std::make_unique_for_overwrite<char[]>(size);
    std::memset(block.get(), 1, size);
    // The block escapes: the compiler may neither drop it nor skip its writes.
    asm volatile("" : : "r"(block.get()) : "memory");
    block.reset();
    return minor_faults() - before;
}

TEST(FreedMemory, LargeBlocksAreReusedOnEveryThreadUntilReleased) {
#ifdef QRV_SANITIZE
    GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
    ASSERT_TRUE(freed_memory_kept());
    // As large as the inference runs' largest buffers.
    constexpr std::size_t kSize = 96u << 20;
    constexpr std::uint64_t kPages = kSize / 4096;
    (void)faults_of_a_block(kSize);
    EXPECT_LT(faults_of_a_block(kSize), kPages / 100);  // the same pages again, no new ones
    std::uint64_t on_thread = 0;
    std::thread([&] {
        (void)faults_of_a_block(kSize);
        on_thread = faults_of_a_block(kSize);
    }).join();
    EXPECT_LT(on_thread, kPages / 100);
    std::thread([&] { on_thread = faults_of_a_block(kSize); }).join();  // a new thread, the same pages
    EXPECT_LT(on_thread, kPages / 100);

    release_freed_memory();
    EXPECT_GT(faults_of_a_block(kSize), kPages / 2);  // given back: mapped afresh
    EXPECT_LT(faults_of_a_block(kSize), kPages / 100);
}

}  // namespace
}  // namespace qrv::platform

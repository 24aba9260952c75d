#include "platform/memory_reuse.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace qrv::platform {
namespace {

// Shares of a block in memory before use: kept memory is all there, fresh memory shares a huge page
// at most at either end with memory in use.
constexpr double kKept = 0.9, kFresh = 0.1;

// Share of the pages under [data, data + size) that are in memory. Counted rather than page faults,
// whose number depends on the page size the kernel maps (4 KiB, or 2 MiB with transparent huge pages).
// A failed count fails the test and is no share: NaN, which passes no bound above or below.
double resident_share(const char* data, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) / page * page;
    std::vector<unsigned char> pages((end - first) / page);
    if (::mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0) {
        ADD_FAILURE() << "mincore could not tell which pages are in memory: " << std::strerror(errno);
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::size_t resident = 0;
    for (unsigned char p : pages) resident += p & 1u;
    return static_cast<double>(resident) / static_cast<double>(pages.size());
}

// Allocates `size` bytes and tells which share of them was in memory before anything was written
// (kept memory of a freed block: all of it; memory mapped afresh: none), then writes every page
// and frees them again.
double resident_before_use(std::size_t size) {
    auto block = std::make_unique_for_overwrite<char[]>(size);
    const double share = resident_share(block.get(), size);
    std::memset(block.get(), 1, size);
    // The block escapes: the compiler may neither drop it nor skip its writes.
    asm volatile("" : : "r"(block.get()) : "memory");
    return share;
}

TEST(ResidentShare, AFailedCountFailsTheTestAndPassesNoBound) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* gone = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    ASSERT_EQ(::munmap(gone, page), 0);  // mincore fails on memory that is not mapped
    double share = 0;
    EXPECT_NONFATAL_FAILURE(share = resident_share(static_cast<const char*>(gone), page),
                            "mincore could not tell which pages are in memory");
    EXPECT_FALSE(share < kFresh || share > kKept) << share;
}

TEST(FreedMemory, LargeBlocksAreReusedOnEveryThreadUntilReleased) {
#ifdef QRV_SANITIZE
    GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
    ASSERT_TRUE(freed_memory_kept());
    // As large as the inference runs' largest buffers.
    constexpr std::size_t kSize = 96u << 20;
    (void)resident_before_use(kSize);
    EXPECT_GT(resident_before_use(kSize), kKept);  // the same pages again
    double on_thread = 0;
    std::thread([&] {
        (void)resident_before_use(kSize);
        on_thread = resident_before_use(kSize);
    }).join();
    EXPECT_GT(on_thread, kKept);
    std::thread([&] { on_thread = resident_before_use(kSize); }).join();  // a new thread, the same pages
    EXPECT_GT(on_thread, kKept);

    release_freed_memory();
    EXPECT_LT(resident_before_use(kSize), kFresh);  // given back: mapped afresh
    EXPECT_GT(resident_before_use(kSize), kKept);
}

}  // namespace
}  // namespace qrv::platform

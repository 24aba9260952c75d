#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "temp_dir.h"

namespace qrv::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

ino_t inode(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The holder removes the lock file before it lets go (an uninstall does): the waiter must not
// settle for the removed file, or a third process could lock a new file under the same name.
TEST(FileLock, WaiterLocksTheFileThatIsThereNow) {
    test::TempDir dir;
    const fs::path path = dir / ".download.lock";
    auto got_first = lock_file(path, CancelFlag{}, 5ms);
    ASSERT_TRUE(got_first);
    std::optional<FileLock> first;
    first.emplace(std::move(*got_first));
    std::atomic<bool> locked{false};
    std::optional<FileLock> second;
    std::thread waiter([&] {
        auto got = lock_file(path, CancelFlag{}, 5ms);
        ASSERT_TRUE(got);
        second.emplace(std::move(*got));
        locked = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(locked);
    fs::remove(path);
    first.reset();
    waiter.join();
    EXPECT_TRUE(locked);
    EXPECT_NE(inode(path), 0u);  // locked again under a file that exists
}

TEST(FileLock, CancelEndsTheWaitAndLinksAreNotFollowed) {
    test::TempDir dir;
    const fs::path path = dir / "lock";
    auto held = lock_file(path, CancelFlag{}, 5ms);
    ASSERT_TRUE(held);
    CancelFlag cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.cancel();
    });
    auto waited = lock_file(path, cancel, 5ms);
    canceller.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().code, ErrorCode::Cancelled);

    fs::create_symlink(dir / "target", dir / "linked");
    EXPECT_FALSE(lock_file(dir / "linked", CancelFlag{}, 5ms));
    EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace
}  // namespace qrv::platform

#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A file being written is seen so through every other open of it, in this process and in others,
// while any descriptor of the writing open file lives (a child's copy too).
TEST(WriteLock, SeenThroughEveryOtherOpenUntilTheLastDescriptorCloses) {
    test::TempDir dir;
    const fs::path path = dir / "out.mp4.part";
    UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(writer && reader);
    EXPECT_FALSE(held_for_writing(reader.get()));
    ASSERT_TRUE(hold_write_lock(writer.get()));
    EXPECT_TRUE(held_for_writing(reader.get()));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        UniqueFd own(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ::_exit(own && held_for_writing(own.get()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    UniqueFd second(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_FALSE(hold_write_lock(second.get()));  // one writer

    UniqueFd copy(::fcntl(writer.get(), F_DUPFD_CLOEXEC, 0));
    writer.reset();
    EXPECT_TRUE(held_for_writing(reader.get()));
    copy.reset();
    EXPECT_FALSE(held_for_writing(reader.get()));
}

}  // namespace
}  // namespace qrv::platform

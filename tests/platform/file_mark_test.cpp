// A mark set through an open file stays with that file; a new file under the same name has none.
#include "platform/file_mark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/unique_fd.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace qrv::platform {
namespace {
namespace fs = std::filesystem;

UniqueFd create(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

TEST(FileMark, StaysWithTheFileNotTheName) {
    test::TempDir dir;
    const fs::path path = dir / "out.mp4.part";
    UniqueFd ours = create(path);
    ASSERT_TRUE(ours);
    EXPECT_FALSE(file_mark(ours.get(), "part"));
    ASSERT_TRUE(set_file_mark(ours.get(), "part", "0123abcd"));
    EXPECT_EQ(file_mark(ours.get(), "part"), "0123abcd");
    EXPECT_FALSE(file_mark(ours.get(), "other"));
    {
        UniqueFd again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(file_mark(again.get(), "part"), "0123abcd");
    }
    fs::rename(path, dir / "moved");
    UniqueFd moved(::open((dir / "moved").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(file_mark(moved.get(), "part"), "0123abcd");

    // The name given to a new file (which may well get the freed inode): no mark.
    fs::remove(dir / "moved");
    ours.reset();
    moved.reset();
    UniqueFd fresh = create(path);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(file_mark(fresh.get(), "part"));

    ASSERT_TRUE(set_file_mark(fresh.get(), "part", "x"));
    clear_file_mark(fresh.get(), "part");
    EXPECT_FALSE(file_mark(fresh.get(), "part"));
    clear_file_mark(fresh.get(), "part");  // none: no effect
    EXPECT_FALSE(set_file_mark(fresh.get(), "part", std::string(256, 'a')));
}

TEST(FileMark, AFilesystemWithoutMarksRefusesThem) {
    test::SmallDisk disk(1 << 20, "ramfs");
    if (!disk.available()) GTEST_SKIP() << disk.reason();
    UniqueFd file = create(disk.path() / "out.mp4.part");
    ASSERT_TRUE(file);
    auto set = set_file_mark(file.get(), "part", "0123abcd");
    ASSERT_FALSE(set);
    EXPECT_FALSE(file_mark(file.get(), "part"));
}

}  // namespace
}  // namespace qrv::platform

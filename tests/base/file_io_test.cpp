#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "temp_dir.h"

namespace qrv {
namespace {
namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const auto path = dir / "prefs.json";
    ASSERT_TRUE(write_file_atomic(path, "first version, long"));
    ASSERT_TRUE(write_file_atomic(path, "second"));
    EXPECT_EQ(read_file(path).value(), "second");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, ModeIsExactWhateverTheUmask) {
    test::TempDir dir;
    const auto path = dir / "session.json";
    ASSERT_TRUE(write_file_atomic(path, "{}", 0600));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, FailureKeepsOldContentAndCleansUp) {
    test::TempDir dir;
    const auto missing_folder = dir / "no" / "such" / "file.json";
    auto status = write_file_atomic(missing_folder, "x");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, ErrorCode::NotFound);
    // Target is a folder: rename fails, the temporary file is removed.
    fs::create_directories(dir / "taken");
    test::write_text(dir / "taken" / "inner", "keep");
    EXPECT_FALSE(write_file_atomic(dir / "taken", "x"));
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

// Every byte goes, through a pipe that takes only part of a large write at a time; a descriptor
// that cannot be written gives the OS error.
TEST(WriteAll, WritesEveryByteOrSaysWhy) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd reader(ends[0]), writer(ends[1]);
    const std::string bytes(1 << 20, 'x');
    std::string received;
    std::thread drain([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    });
    const Status written = write_all(writer.get(), bytes);
    writer.reset();  // the drain ends at the end of the pipe
    drain.join();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(received, bytes);

    test::TempDir dir;
    test::write_text(dir / "read-only", "");
    UniqueFd read_only(::open((dir / "read-only").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(read_only);
    const Status refused = write_all(read_only.get(), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Bad file descriptor (os error 9)");
}

TEST(PrivateFolder, MadeInTheGivenFolderAndRemovedWholeWithItsOwner) {
    test::TempDir dir;
    fs::path made;
    {
        auto folder = PrivateFolder::create_in(dir.path(), ".app.update-");
        ASSERT_TRUE(folder) << folder.error().message;
        made = folder->path();
        EXPECT_EQ(made.parent_path(), dir.path());
        EXPECT_EQ(made.filename().string().rfind(".app.update-", 0), 0u);
        struct stat st{};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        test::write_text(made / "bundle/qrv", "x");
        fs::create_directory_symlink(dir.path(), made / "bundle/up");  // removed, never followed
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(dir.path()));
    EXPECT_FALSE(PrivateFolder::create_in(dir / "missing", "x-"));
}

TEST(ReadFile, ErrorsAreOsErrors) {
    test::TempDir dir;
    auto missing = read_file(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("os error 2"), std::string::npos);
    EXPECT_FALSE(read_file(dir.path()));  // a folder
}

// Special files planted where a settings file belongs: nothing may block or grow without bound.
TEST(ReadRegularFile, OnlyRegularFilesWithinTheLimit) {
    test::TempDir dir;
    test::write_text(dir / "small.json", "{}");
    test::write_text(dir / "big.json", std::string(4097, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink(dir / "small.json", dir / "link.json");
    fs::create_directory(dir / "folder.json");
    struct Case {
        const char* name;
        bool ok;
        std::string error;
    };
    const std::vector<Case> cases{
        {"small.json", true, ""},
        {"link.json", true, ""},  // a link to a regular file is read
        {"big.json", false, (dir / "big.json").string() + ": larger than 4096 bytes"},
        {"fifo.json", false, (dir / "fifo.json").string() + ": not a regular file"},
        {"zero.json", false, (dir / "zero.json").string() + ": not a regular file"},
        {"folder.json", false, (dir / "folder.json").string() + ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = read_regular_file(dir / c.name, 4096);
        ASSERT_EQ(bytes.has_value(), c.ok);
        if (c.ok) EXPECT_EQ(*bytes, "{}");
        else EXPECT_EQ(bytes.error().message, c.error);
    }
    auto missing = read_regular_file(dir / "missing.json", 4096);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(read_regular_file(dir / "big.json", 4097).value().size(), 4097u);
}

// A stamp tells a file written again or replaced from the one that was; the name of anything else has none.
// Before Linux 6.13 file times advance once per clock tick, so a file written twice within one
// tick keeps its times: the first version is dated a second back, as a later write would find it.
TEST(RegularFileStamp, ChangesWithTheFile) {
    test::TempDir dir;
    const auto path = dir / "tool";
    const auto write_earlier = [](const fs::path& file, std::string_view bytes) {
        test::write_text(file, bytes);
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(1));
    };
    write_earlier(path, "one");
    const auto first = regular_file_stamp(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(regular_file_stamp(path), first);
    fs::create_symlink(path, dir / "link");
    EXPECT_EQ(regular_file_stamp(dir / "link"), first);  // links followed
    test::write_text(path, "two");
    EXPECT_NE(regular_file_stamp(path), first);  // same size, written again in place

    // Another file of the same size and modification time moved onto the name.
    write_earlier(path, "one");
    const auto before = regular_file_stamp(path);
    ASSERT_TRUE(before);
    test::write_text(dir / "new", "two");
    fs::last_write_time(dir / "new", fs::last_write_time(path));
    fs::rename(dir / "new", path);
    const auto replaced = regular_file_stamp(path);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->modified_ns, before->modified_ns);
    EXPECT_NE(replaced, before);

    EXPECT_FALSE(regular_file_stamp(dir.path()));
    EXPECT_FALSE(regular_file_stamp(dir / "missing"));
}

TEST(PrivateToUser, NobodyElseMayWrite) {
    test::TempDir dir;
    const auto path = dir / "facts";
    test::write_text(path, "{}");
    for (const auto& [mode, private_file] : {std::pair{0600, true}, {0644, true}, {0664, false}, {0606, false}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
        auto fd = open_regular_file(path);
        ASSERT_TRUE(fd);
        EXPECT_EQ(private_to_user(fd->get()), private_file);
    }
}

}  // namespace
}  // namespace qrv

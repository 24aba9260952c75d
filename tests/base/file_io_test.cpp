#include "base/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(ReadFile, ErrorsAreOsErrors) {
    test::TempDir dir;
    auto missing = read_file(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("os error 2"), std::string::npos);
    EXPECT_FALSE(read_file(dir.path()));  // a folder
}

}  // namespace
}  // namespace qrv

/*
 * Checks that a file which cannot be used is renamed within its directory under a free name, and
 * what is said about it on standard error. Two tests call keep_aside directly and look at the path
 * it returns. The last one goes through report_read_fault and report_invalid_file, whose messages
 * name the copy that was kept. Its cases share one directory, so their order decides which number
 * each copy gets.
 */
#include "platform/file_aside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/file_io.h"
#include "temp_dir.h"

namespace qrv::platform {
namespace {
namespace fs = std::filesystem;

TEST(KeepAside, NeverReplacesAnEarlierCopy) {
    test::TempDir dir;
    test::write_text(dir / "project.corrupt.json", "first");
    fs::create_symlink(dir / "missing-target", dir / "project.corrupt-2.json");  // a dangling link counts as taken
    test::write_text(dir / "project.json", "third");
    // The plain .corrupt name and -2 are both taken, so the search goes on to -3.
    auto aside = keep_aside(dir / "project.json");
    ASSERT_TRUE(aside) << aside.error().message;
    EXPECT_EQ(aside->filename(), "project.corrupt-3.json");
    EXPECT_EQ(test::read_text(dir / "project.corrupt.json"), "first");
    EXPECT_EQ(test::read_text(*aside), "third");
    EXPECT_FALSE(fs::exists(dir / "project.json"));

    auto gone = keep_aside(dir / "gone.json");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ErrorCode::NotFound);
}

TEST(KeepAside, MovesALinkNotItsTarget) {
    test::TempDir dir;
    test::write_text(dir / "target.txt", "kept");
    // If the link were followed, target.txt would be moved and the bad link would stay in place.
    fs::create_symlink(dir / "target.txt", dir / "prefs.json");
    auto aside = keep_aside(dir / "prefs.json");
    ASSERT_TRUE(aside) << aside.error().message;
    EXPECT_EQ(aside->filename(), "prefs.corrupt.json");
    EXPECT_TRUE(fs::is_symlink(*aside));
    EXPECT_EQ(test::read_text(dir / "target.txt"), "kept");
}

// One line per fault; passing faults leave the file, lasting ones move it.
TEST(ReportUnusableFile, OneLineAndTheFileOutOfTheWay) {
    test::TempDir dir;
    const fs::path file = dir / "prefs.json";
    struct Case {
        std::string name;
        Error error;
        bool moved;
        std::string line;
    };
    // The order matters: "too large" takes prefs.corrupt.json, so "no permission" gets -2. The two
    // cases that leave the file use up no number.
    const Case cases[] = {
        {"missing", make_error(ErrorCode::NotFound, "No such file or directory (os error 2)"), false, ""},
        {"too large", make_error(ErrorCode::Invalid, "prefs.json: larger than 1048576 bytes"), true,
         "qrv: warning: prefs.json cannot be read (prefs.json: larger than 1048576 bytes); kept as "
         "prefs.corrupt.json\n"},
        {"no permission", make_error(ErrorCode::PermissionDenied, "Permission denied (os error 13)"), true,
         "qrv: warning: prefs.json cannot be read (Permission denied (os error 13)); kept as "
         "prefs.corrupt-2.json\n"},
        {"out of descriptors", make_error(ErrorCode::Io, "Too many open files (os error 24)"), false,
         "qrv: warning: prefs.json cannot be read (Too many open files (os error 24))\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew each round because a moved case takes it away. It exists even in the
        // "missing" case: the error passed in decides, not the disk.
        test::write_text(file, "x");
        testing::internal::CaptureStderr();
        report_read_fault(file, c.error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(fs::exists(file), !c.moved);
    }

    test::write_text(file, "{");
    testing::internal::CaptureStderr();
    // The long reason must be cut to end in "...", and neither its newline nor its control byte
    // may break the single line. Two copies exist by now, hence -3.
    report_invalid_file(file, "is not valid (" + std::string(1000, 'a') + "\n\x01 end)");
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("qrv: warning: prefs.json is not valid (aaa")) << line;
    EXPECT_TRUE(line.ends_with("...; kept as prefs.corrupt-3.json\n")) << line;
    EXPECT_LT(line.size(), 400u);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

    // Another reader moved it first: nothing more to say.
    testing::internal::CaptureStderr();
    report_invalid_file(file, "is not valid");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qrv::platform

/*
 * Checks the lookup of the user's data folder and the creation of private folders against the real
 * environment and file system. Variables are changed through scoped objects, and folders are made
 * inside a temporary directory.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace qrv::platform {
namespace {
namespace fs = std::filesystem;

TEST(UserDataDir, XdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string_view expected;
    };
    const Case cases[] = {
        {"/data/xdg", "/home/ana", "/data/xdg"},
        {"", "/home/ana", "/home/ana/.local/share"},
        {"relative/xdg", "/home/ana", "/home/ana/.local/share"},
        {nullptr, "/home/bo", "/home/bo/.local/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // A null pointer leaves the variable unset, which is a separate case from the empty
        // string; both fall back to HOME, as a relative path does.
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        test::ScopedEnv home("HOME", c.home);
        auto dir = user_data_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, fs::path(c.expected));
    }
    // Without HOME the password database names the home folder.
    test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    test::ScopedEnv home("HOME", nullptr);
    auto dir = user_data_dir();
    ASSERT_TRUE(dir);
    // The account's home folder differs between machines, so just the last component and the
    // absolute form are checked.
    EXPECT_EQ(dir->filename(), "share");
    EXPECT_TRUE(dir->is_absolute());
}

TEST(CreatePrivateFolders, NewFoldersAre0700AndOldOnesKeepTheirMode) {
    test::TempDir temp;
    // The existing parent gets a mode other than 0700, so a call that changed folders it did not
    // create would show below.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_TRUE(create_private_folders(temp / "a" / "b" / "c"));
    for (const auto& made : {temp / "a", temp / "a" / "b", temp / "a" / "b" / "c"}) {
        struct stat st{};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    struct stat st{};
    ASSERT_EQ(::stat(temp.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(create_private_folders(temp / "a" / "b" / "c"));  // again: no error
    EXPECT_TRUE(create_private_folders(""));

    test::write_text(temp / "file", "x");
    // A regular file stands where a parent folder is needed, so creation has to fail with the
    // system's error text.
    auto blocked = create_private_folders(temp / "file" / "sub");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("os error"), std::string::npos);
    EXPECT_FALSE(create_private_folders(temp / "file"));
}

}  // namespace
}  // namespace qrv::platform

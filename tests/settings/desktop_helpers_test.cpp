/*
 * Checks the helpers that hand addresses, files and folders to the desktop, and two queries about
 * disk space and the install location. Launches go to a FakeDesktop, whose log gives one line per
 * call with the program and its arguments separated by tabs, so the tests compare the exact
 * arguments a real program would receive.
 */
#include "settings/desktop_helpers.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::settings {
namespace {
namespace fs = std::filesystem;

using test::FakeDesktop;

TEST(OpenHttpUrl, AcceptanceRule) {
    struct Case {
        std::string_view url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://qorvin.co/account?x=1&y=2", true},
        {"http://127.0.0.1:8123/callback", true},
        {"http://", true},
        {"HTTPS://qorvin.co", false},
        {"Http://qorvin.co", false},
        {"mailto:help@qorvin.co", false},
        {"file:///etc/passwd", false},
        {"ftp://qorvin.co", false},
        {" https://qorvin.co", false},
        {"-https://qorvin.co", false},
        {"javascript:alert(1)", false},
        {"http:/", false},
        {"https", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_openable_http_url(c.url), c.accepted);
    }
}

TEST(OpenHttpUrl, RefusedAddressesStartNothing) {
    FakeDesktop desktop;
    for (const std::string_view url : {"HTTPS://qorvin.co", "file:///etc/passwd", "mailto:a@b.c", "", "-h"}) {
        SCOPED_TRACE(url);
        auto opened = open_http_url(url);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "refused non-http URL");
    }
    // The space, quotes, $HOME and semicolon have to arrive as one unchanged argument, which a
    // shell in between would split or expand.
    ASSERT_TRUE(open_http_url("https://qorvin.co/a b?c=\"d\"&e=$HOME;f"));
    // The log holds just this one call, so the refused addresses above left no entry in it.
    EXPECT_EQ(desktop.calls(1), std::vector<std::string>{"xdg-open\thttps://qorvin.co/a b?c=\"d\"&e=$HOME;f"});
}

TEST(OpenWithDefaultApp, PathsAreHandedOverAbsolute) {
    FakeDesktop desktop;
    const auto cwd = fs::current_path().string();
    struct Case {
        std::string given;
        std::string passed;
    };
    // A name such as -rf.mp4 could be read as an option by the program started; joined to the
    // working folder it begins with a slash. Absolute paths and web addresses pass through
    // unchanged, and "dir/.." is not folded.
    const Case cases[] = {
        {"-rf.mp4", cwd + "/-rf.mp4"},
        {"--help", cwd + "/--help"},
        {"/videos/My clip;1.mp4", "/videos/My clip;1.mp4"},
        {"https://qorvin.co/eula", "https://qorvin.co/eula"},
        {"relative/dir/../x.mov", cwd + "/relative/dir/../x.mov"},
    };
    // An empty path is refused and must leave no log entry, because the comparisons below start
    // from an empty list.
    ASSERT_FALSE(open_with_default_app(""));
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(open_with_default_app(c.given)) << c.given;
        expected.push_back("xdg-open\t" + c.passed);
        // One at a time, so the log keeps the order of the calls.
        EXPECT_EQ(desktop.calls(expected.size()), expected);
    }
    ASSERT_TRUE(open_in_notepad("-LICENSES.txt"));
    expected.push_back("xdg-open\t" + cwd + "/-LICENSES.txt");
    EXPECT_EQ(desktop.calls(expected.size()), expected);
}

TEST(OpenWithDefaultApp, StartFailureIsTheOsError) {
    test::TempDir empty;
    // With PATH naming an empty folder the opener cannot be found, which is os error 2 (no such
    // file or directory).
    test::ScopedEnv path("PATH", empty.path().c_str());
    auto opened = open_http_url("https://qorvin.co");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find("os error 2"), std::string::npos) << opened.error().message;
    EXPECT_FALSE(open_with_default_app("/tmp/x.mp4"));
}

TEST(RevealInExplorer, AsksTheFileManagerOverDbus) {
    FakeDesktop desktop;
    reveal_in_explorer("/videos/out put,1'.mp4");
    const auto calls = desktop.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The file list is passed as text with single-quoted items, where a bare apostrophe would end
    // the item early. The name is therefore percent-encoded: "out put,1'.mp4" becomes
    // "out%20put%2C1%27.mp4".
    EXPECT_EQ(calls[0],
              "gdbus\tcall\t--session\t--dest\torg.freedesktop.FileManager1\t--object-path\t"
              "/org/freedesktop/FileManager1\t--timeout\t5\t--method\torg.freedesktop.FileManager1.ShowItems\t"
              "['file:///videos/out%20put%2C1%27.mp4']\t''");
}

TEST(FreeDiskSpace, ExistingAndMissingFolders) {
    test::TempDir temp;
    EXPECT_TRUE(free_disk_space(temp.path()));
    const auto missing = temp / "missing";
    auto failed = free_disk_space(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "statvfs failed for " + missing.string());
}

TEST(IsInstalledApp, BuildTreesAreNotInstalls) {
    test::TempDir temp;
    test::write_text(temp / "src" / "build" / "CMakeCache.txt", "");
    test::write_text(temp / "src" / "build" / "bin" / "qrv", "");
    test::write_text(temp / "opt" / "qorvin" / "qrv", "");
    // A CMakeCache.txt beside the program or in a folder above it marks a build tree:
    // build/bin/qrv lies one folder below the cache and build/qrv_cli right next to it. src/qrv
    // lies above the cache and so counts as installed. Neither qrv_cli nor src/qrv is created, so
    // the answer does not depend on the program file existing.
    EXPECT_FALSE(is_installed_app(temp / "src" / "build" / "bin" / "qrv"));
    EXPECT_FALSE(is_installed_app(temp / "src" / "build" / "qrv_cli"));
    EXPECT_TRUE(is_installed_app(temp / "opt" / "qorvin" / "qrv"));
    EXPECT_TRUE(is_installed_app(temp / "src" / "qrv"));
    EXPECT_FALSE(is_installed_app(""));
    const auto self = platform::executable_path();
    ASSERT_TRUE(self);
    EXPECT_FALSE(is_installed_app(*self));  // this test runs from the build tree
}

}  // namespace
}  // namespace qrv::settings

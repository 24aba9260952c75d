#include "platform/desktop_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "bounded_wait.h"
#include "temp_dir.h"

namespace qrv::platform {
namespace {
namespace fs = std::filesystem;

TEST(FileUri, EncodesEverythingButUnreservedAndSlash) {
    struct Case {
        std::string_view path;
        std::string_view uri;
    };
    const Case cases[] = {
        {"/videos/clip.mp4", "file:///videos/clip.mp4"},
        {"/a b/c,d'e\"f\\g", "file:///a%20b/c%2Cd%27e%22f%5Cg"},
        {"/Vidéos/日本", "file:///Vid%C3%A9os/%E6%97%A5%E6%9C%AC"},
        {"/-x/~y_z.1", "file:///-x/~y_z.1"},
        {"/%25", "file:///%2525"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_uri(c.path), c.uri);
    }
}

// Fake gdbus / dbus-send / xdg-open: each logs its argument vector and exits with the status
// given for it.
void write_fake(const fs::path& dir, const char* name, int status) {
    const auto script = dir / name;
    test::write_text(script, std::string("#!/bin/sh\nline=") + name +
                                 "\nfor a in \"$@\"; do line=\"$line|$a\"; done\n"
                                 "printf '%s\\n' \"$line\" >> \"$QRV_FAKE_DESKTOP_LOG\"\nexit " +
                                 std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
}

std::string wait_for_lines(const fs::path& log, std::size_t count) {
    std::string text;
    EXPECT_TRUE(test::wait_until(
        [&] {
            text = test::read_text(log);
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
        },
        std::to_string(count) + " calls were logged in " + log.string()));
    return text;
}

TEST(RevealInFileManager, FallsBackToDbusSendThenToTheFolder) {
    struct Case {
        std::string_view name;
        int gdbus_status;
        int dbus_send_status;
        RevealWay way;
        std::size_t calls;
    };
    const Case cases[] = {
        {"gdbus answers", 0, 0, RevealWay::FileManagerDbus, 1},
        {"dbus-send answers", 1, 0, RevealWay::FileManagerDbus, 2},
        {"no file manager", 1, 1, RevealWay::OpenedFolder, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        write_fake(temp.path(), "gdbus", c.gdbus_status);
        write_fake(temp.path(), "dbus-send", c.dbus_send_status);
        write_fake(temp.path(), "xdg-open", 0);
        test::ScopedEnv path("PATH", (temp.path().string() + ":" + std::getenv("PATH")).c_str());
        test::ScopedEnv log("QRV_FAKE_DESKTOP_LOG", (temp / "log").c_str());
        fs::create_directory(temp / "My Clips");
        const fs::path file = temp / "My Clips" / "-a.mp4";
        const std::string uri = "file://" + temp.path().string() + "/My%20Clips/-a.mp4";
        EXPECT_EQ(reveal_in_file_manager(file), c.way);
        const std::string text = wait_for_lines(temp / "log", c.calls);
        std::vector<std::string> expected = {
            "gdbus|call|--session|--dest|org.freedesktop.FileManager1|--object-path|/org/freedesktop/FileManager1|"
            "--timeout|5|--method|org.freedesktop.FileManager1.ShowItems|['" + uri + "']|''",
            "dbus-send|--session|--print-reply|--reply-timeout=5000|--dest=org.freedesktop.FileManager1|"
            "/org/freedesktop/FileManager1|org.freedesktop.FileManager1.ShowItems|array:string:" + uri + "|string:",
            "xdg-open|" + (temp / "My Clips").string() + "/"};
        std::string joined;
        for (std::size_t i = 0; i < c.calls; ++i) joined += expected[i] + "\n";
        EXPECT_EQ(text, joined);
    }
}

TEST(RevealInFileManager, NothingToStartIsAFailure) {
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().c_str());
    EXPECT_EQ(reveal_in_file_manager(empty / "y.mp4"), RevealWay::Failed);
}

TEST(FreeDiskSpace, ReportsTheMissingFolder) {
    test::TempDir temp;
    auto space = free_disk_space(temp.path());
    ASSERT_TRUE(space) << space.error().message;
    auto missing = free_disk_space(temp / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "statvfs failed for " + (temp / "nope").string());
}

}  // namespace
}  // namespace qrv::platform

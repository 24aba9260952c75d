/*
 * Runs the shell's file commands against temporary folders and checks both their replies and what
 * they leave behind. Commands take JSON arguments, and a refusal can appear either as an error or
 * as a null reply with nothing done, so several tests look at the disk or at the desktop log as
 * well. Calls that open something reach a fake xdg-open through PATH, which writes to a log that
 * the recorder reads back. The recorder must therefore exist before the command runs. Two tests
 * look instead at the real resource folder that the build fills.
 */
#include "shell/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "bounded_wait.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::shell {
namespace {
namespace fs = std::filesystem;

// A recorder standing in for xdg-open: logs its arguments, one line per call.
class DesktopRecorder {
public:
    // The fake folder goes in front of the old PATH, so a search by name finds the script first
    // while sh and the other tools can still be found.
    DesktopRecorder()
        : path_("PATH", (dir_.path().string() + ":" + std::getenv("PATH")).c_str()),
          log_("QRV_FAKE_DESKTOP_LOG", (dir_ / "log").c_str()) {
        const auto script = dir_ / "xdg-open";
        // Arguments are joined with "|", which shows where each one ends: one argument "a b" logs
        // as "xdg-open|a b", two as "xdg-open|a|b". The script needs its execute bit, set just
        // below, before it can be started by name.
        test::write_text(script,
                         "#!/bin/sh\nline=xdg-open\nfor a in \"$@\"; do line=\"$line|$a\"; done\n"
                         "printf '%s\\n' \"$line\" >> \"$QRV_FAKE_DESKTOP_LOG\"\n");
        ::chmod(script.c_str(), 0755);
    }
    // The calls so far, after giving detached starts `settle` to write.
    std::string calls(std::size_t expected, std::chrono::milliseconds settle = std::chrono::milliseconds(300)) {
        // Complete lines are counted by their newlines, so a log that does not exist yet or holds
        // too few calls keeps the wait going. An EXPECT is used because ASSERT can't return from a
        // function that yields a string.
        EXPECT_TRUE(test::wait_until(
            [&] {
                const std::string text = test::read_text(dir_ / "log");
                return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= expected;
            },
            std::to_string(expected) + " xdg-open calls were logged"));
        // The wait above ends as soon as enough calls are there. This pause gives a surplus call
        // time to show up, which is what lets callers compare the exact text or count.
        std::this_thread::sleep_for(settle);
        // Read afresh, since the log may have grown during the pause.
        return test::read_text(dir_ / "log");
    }

private:
    // Must stay the first member: members are initialised in declaration order, and the two below
    // build their values from this folder. It is also destroyed last.
    test::TempDir dir_{"qrv-desktop"};
    test::ScopedEnv path_;
    test::ScopedEnv log_;
};

TEST(PreviewsDir, CreatesTheFolderOrGivesTheIoError) {
    test::TempDir dir;
    {
        // Neither "a" nor "b" exists yet, so the command has to create every level down to
        // "previews".
        test::ScopedEnv env("QRV_APP_DATA", (dir / "a" / "b").c_str());
        auto reply = previews_dir(Json::object());
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, Json((dir / "a" / "b" / "previews").string()));
        EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "previews"));
    }
    // With a regular file as the data root, no folder can be created beneath it, which forces the
    // error path without touching permissions.
    test::write_text(dir / "file", "x");
    test::ScopedEnv env("QRV_APP_DATA", (dir / "file").c_str());
    auto failed = previews_dir(Json::object());
    ASSERT_FALSE(failed);
    // Only the marker is checked, leaving the system's wording and number open.
    EXPECT_NE(failed.error().message.find(" (os error "), std::string::npos) << failed.error().message;
}

TEST(DeletePreviews, RemovesClipAndPartOfAcceptableIdsOnly) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    const fs::path previews = dir / "previews";
    // "cancelled" has a partial file but no finished clip, so removing the one must not depend on
    // finding the other. "keep.mp4" is never named in the request.
    for (const char* name : {"preview-1712-abcde.mp4", "preview-1712-abcde.mp4.part", "cancelled.mp4.part",
                             "keep.mp4"}) {
        test::write_text(previews / name, "x");
    }
    // Seen from the previews folder, the id "../x" plus ".mp4" would lead exactly here, so this
    // file's survival shows that the id was refused.
    test::write_text(dir / "x.mp4", "outside");
    // Unacceptable and unknown ids are passed over without an error: the reply is still null, and
    // the good ids around them are handled.
    auto reply = delete_previews(Json::parse(R"({"ids":["preview-1712-abcde","../x","","cancelled","missing"]})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json(nullptr));
    EXPECT_FALSE(fs::exists(previews / "preview-1712-abcde.mp4"));
    EXPECT_FALSE(fs::exists(previews / "preview-1712-abcde.mp4.part"));
    EXPECT_FALSE(fs::exists(previews / "cancelled.mp4.part"));
    EXPECT_TRUE(fs::exists(previews / "keep.mp4"));
    EXPECT_TRUE(fs::exists(dir / "x.mp4"));

    // A single element of the wrong type turns the whole call into an argument error, unlike a
    // string that is merely no acceptable id.
    auto wrong = delete_previews(Json::parse(R"({"ids":["a",1]})"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message,
              "invalid args `ids` for command `delete_previews`: invalid type: integer `1`, expected a string");
}

TEST(NextExportPath, SkipsTakenAndReservedNames) {
    test::TempDir dir;
    const std::string out = (dir / "Out").string();
    // Takes number 1 for the model "ultra" only; "clip_1.mp4" remains free.
    test::write_text(dir / "Out" / "clip_1_ultra.mp4", "x");
    struct Case {
        const char* name;
        std::string dir, model;
        std::vector<std::string> reserved;
        std::string expected;
    };
    // The number is the lowest one neither on disk nor reserved. In the first case 1 is on disk
    // and 2 is reserved, giving 3. Without a model its underscore goes too, and "clip_1.mp4" is
    // free. A folder that doesn't exist has no taken names, so counting starts at 1 rather than
    // failing.
    const Case cases[] = {
        {"taken and reserved", out, "ultra", {out + "/clip_2_ultra.mp4"}, out + "/clip_3_ultra.mp4"},
        {"separator not doubled", out + "/", "ultra", {}, out + "/clip_2_ultra.mp4"},
        {"no model", out, "", {}, out + "/clip_1.mp4"},
        {"missing folder", (dir / "none").string(), "ultra", {}, (dir / "none").string() + "/clip_1_ultra.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json args = {{"dir", c.dir}, {"stem", "clip"}, {"model", c.model}, {"ext", "mp4"}, {"reserved", c.reserved}};
        auto reply = next_export_path(args);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(*reply, Json(c.expected));
    }
    // The reserved list is required even when there is nothing to reserve, which is why the cases
    // above send an empty array.
    auto missing = next_export_path(Json::parse(R"({"dir":"/o","stem":"c","model":"m","ext":"mp4"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "invalid args `reserved` for command `next_export_path`: command next_export_path missing required key "
              "reserved");
}

TEST(OpenUrl, OnlyHttpAddressesReachTheBrowser) {
    DesktopRecorder desktop;
    // The upper-case scheme is refused as well, so the prefix is compared by exact case. The
    // accepted address comes last, after the refused ones have had their chance to start
    // something, and each refusal still replies null.
    for (const char* url : {"mailto:a@b.c", "file:///etc/passwd", "HTTPS://example.com", "-x", "https://qorvin.co/a?b=c"}) {
        auto reply = open_url(Json{{"url", url}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, Json(nullptr));
    }
    EXPECT_EQ(desktop.calls(1), "xdg-open|https://qorvin.co/a?b=c\n");
}

TEST(OpenExternal, OpensOnlyPlainVideoFilesAsAbsolutePaths) {
    test::TempDir dir;
    DesktopRecorder desktop;
    // The last extension decides, in either case: "a.MP4" passes, "d.mkv.txt" counts as txt. A
    // name such as ".mp4" is all stem and has no extension by the filesystem library's rules.
    for (const char* name : {"a.MP4", "b.mpg", "c.webm", ".mp4", "noext", "d.mkv.txt"}) test::write_text(dir / name, "x");
    // A folder with a video extension shows that the name alone is not enough.
    fs::create_directories(dir / "folder.mov");
    // The link leads to a regular file, so it is opened, and under its own name rather than its
    // target's.
    fs::create_symlink(dir / "c.webm", dir / "link.avi");
    const char* paths[] = {"a.MP4", "b.mpg", "c.webm", ".mp4", "noext", "d.mkv.txt", "folder.mov", "link.avi",
                           "missing.mp4", ".."};
    for (const char* name : paths) {
        auto reply = open_external(Json{{"path", (dir / name).string()}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, Json(nullptr));
    }
    // Starts are detached and may log in any order, so each expected line is searched for by
    // itself. The total of 3 then rules out extra calls.
    const std::string calls = desktop.calls(3);
    for (const char* opened : {"a.MP4", "c.webm", "link.avi"}) {
        EXPECT_NE(calls.find("xdg-open|" + (dir / opened).string() + "\n"), std::string::npos) << opened;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 3) << calls;

    // A relative name is handed over absolute, so "-name" never reads as an option.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is put back straight after the call,
    // before a check can end the test.
    fs::current_path(dir.path());
    test::write_text(dir / "-v.mp4", "x");
    (void)open_external(Json{{"path", "-v.mp4"}});
    fs::current_path(cwd);
    // The log still holds the three earlier calls, so this one is the fourth.
    EXPECT_NE(desktop.calls(4).find("xdg-open|" + (dir / "-v.mp4").string() + "\n"), std::string::npos);
}

// The system reads a path only up to a NUL: "/etc/passwd\0.mp4" is refused, not opened.
TEST(OpenExternal, RefusesAPathHoldingANul) {
    test::TempDir dir;
    DesktopRecorder desktop;
    test::write_text(dir / "a.mp4", "x");
    // Built from pieces because a plain C string would end at the NUL and lose ".mp4".
    auto reply = open_external(Json{{"path", std::string("/etc/passwd") + '\0' + ".mp4"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message,
              "invalid args `path` for command `open_external`: invalid value: a string holding a NUL character, "
              "expected one without");
    (void)open_external(Json{{"path", (dir / "a.mp4").string()}});  // what is opened comes after it
    // An exact match on one line proves that the refused path started nothing, since a call made
    // for it would have been logged too.
    EXPECT_EQ(desktop.calls(1), "xdg-open|" + (dir / "a.mp4").string() + "\n");
}

TEST(OpenEula, OpensTheResourceOrNamesWhatIsMissing) {
    test::TempDir dir;
    DesktopRecorder desktop;
    // Makes a provider for the resource folder. The inner lambda holds its own copy of the path,
    // so it stays valid after the argument is gone.
    auto in = [&](const fs::path& folder) { return [folder]() -> Result<fs::path> { return folder; }; };
    auto missing = open_eula(Json::object(), in(dir / "res"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing " + (dir / "res" / "eula.html").string());
    // A folder named "eula.html" exists but is no regular file, and must give the same message as
    // nothing at all.
    fs::create_directories(dir / "res" / "eula.html");
    missing = open_eula(Json::object(), in(dir / "res"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing " + (dir / "res" / "eula.html").string());
    // When the folder itself can't be found, the provider's error is passed on unchanged instead
    // of a "missing" text.
    auto no_folder = open_eula(Json::object(),
                               []() -> Result<fs::path> { return make_error(ErrorCode::NotFound, "no resources"); });
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().message, "no resources");

    test::write_text(dir / "ok" / "eula.html", "<html></html>");
    auto opened = open_eula(Json::object(), in(dir / "ok"));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(desktop.calls(1), "xdg-open|" + (dir / "ok" / "eula.html").string() + "\n");
}

TEST(OpenEula, TheBuildPutsTheAgreementBesideThePrograms) {
    auto folder = resource_dir();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::is_regular_file(*folder / "eula.html")) << *folder;
}

// The licences file is opened as it is, without a look at whether it exists; a resource folder that
// cannot be found is an error, and nothing is started on a path relative to the working folder.
TEST(OpenLicences, OpensTheResourceFileOrReportsTheMissingFolder) {
    test::TempDir dir;
    DesktopRecorder desktop;
    auto no_folder = open_licences(
        []() -> Result<fs::path> { return make_error(ErrorCode::NotFound, "cannot locate the program's resource folder"); });
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().message, "cannot locate the program's resource folder");

    ASSERT_TRUE(open_licences([&]() -> Result<fs::path> { return dir / "res"; }));
    EXPECT_EQ(desktop.calls(1), "xdg-open|" + (dir / "res" / "oss-licenses.txt").string() + "\n");
}

// The shared libraries a program links directly, as the dynamic section names them.
std::vector<std::string> linked_libraries(const fs::path& program) {
    // Needs readelf on the PATH. It reads the program's headers without running it.
    auto read = platform::run_and_capture({"readelf", "--dynamic", "--wide", program.string()});
    EXPECT_TRUE(read && read->status.success()) << program;
    std::vector<std::string> names;
    // The EXPECT above records a failure but does not stop, so the result must be checked before
    // its output is used.
    if (!read) return names;
    std::size_t at = 0;
    while ((at = read->out.find("(NEEDED)", at)) != std::string::npos) {
        // An entry looks like "(NEEDED) Shared library: [libm.so.6]", and the text between the
        // brackets, "libm.so.6", is kept. Searching on from the closing bracket moves past this
        // entry, so the loop ends.
        const std::size_t open = read->out.find('[', at), close = read->out.find(']', open);
        names.push_back(read->out.substr(open + 1, close - open - 1));
        at = close;
    }
    return names;
}

TEST(OpenLicences, TheBuildPutsTheLicencesOfEveryLinkedLibraryBesideThePrograms) {
    auto folder = resource_dir();
    ASSERT_TRUE(folder);
    ASSERT_TRUE(fs::is_regular_file(*folder / "oss-licenses.txt")) << *folder;
    const std::string text = test::read_text(*folder / "oss-licenses.txt");
    for (const char* program : {"qrv", "qrv_cli", "ffmpeg", "ffprobe", "runtime/libonnxruntime.so.1"}) {
        const auto libraries = linked_libraries(*folder / program);
        // An empty list would let the loop below pass without checking anything.
        EXPECT_FALSE(libraries.empty()) << program;
        for (const auto& library : libraries) {
            SCOPED_TRACE(std::string(program) + " links " + library);
            // Named on a "Linked:" line of its package's section.
            const std::size_t named = text.find(library);
            ASSERT_NE(named, std::string::npos);
            // When the name is on the first line, rfind gives npos and adding 1 wraps to 0, the
            // start of the text. Only the first mention is looked at, so a library must not be
            // named in other text before its "Linked: " line, whose prefix is 8 characters long.
            const std::size_t line = text.rfind('\n', named) + 1;
            EXPECT_EQ(text.compare(line, 8, "Linked: "), 0) << text.substr(line, named - line);
        }
    }
    // What is shipped without being linked: the runtime, the tools and the interface's font.
    for (const char* part : {"ONNX Runtime\nUsed as: runtime/libonnxruntime.so.1", "MIT License",
                             "THIRD PARTY SOFTWARE NOTICES", "\nffmpeg ", "\nfonts-inter-variable ",
                             "License: OFL-1.1", "\nnlohmann-json3-dev "}) {
        // A newline at the front of a part ties it to the start of a line, so "ffmpeg" in the
        // middle of a sentence does not count.
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace qrv::shell

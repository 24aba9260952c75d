/*
 * Follows a tool from its name to a finished run: a candidate path is built in the program's
 * folder or a given one, the first regular file among the candidates becomes a command, and
 * run_tool runs it under a time limit. A failed lookup reports the paths it tried. Fake tools
 * replace the real ones where the exit code, the output or a hang has to be controlled.
 */
#include "media/tool_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_tool.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Ends the error message of both lookup tests, which compare the whole text.
const std::string kAdvice = "; reinstall Qorvin (developers: run scripts/setup, then scripts/build)";

TEST(ToolCandidates, OnePathBesideTheProgramOrNone) {
    EXPECT_EQ(tool_candidates("ffprobe", fs::path("/opt/qrv")), std::vector<fs::path>{"/opt/qrv/ffprobe"});
    // Without a known program folder there is no fallback to another place.
    EXPECT_TRUE(tool_candidates("ffmpeg", std::nullopt).empty());
}

TEST(FirstExistingTool, TakesOnlyRegularFilesAndNamesWhatItLookedFor) {
    TempDir dir;
    test::write_text(dir / "real", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "real", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    struct Case {
        std::vector<fs::path> candidates;
        std::optional<fs::path> found;
    };
    // Links are followed, but the path returned is the link's own, not its target's. A dangling
    // link is passed over and the search goes on to the next candidate.
    const Case cases[] = {
        {{dir / "real"}, dir / "real"},
        {{dir / "link"}, dir / "link"},
        {{dir / "folder"}, std::nullopt},
        {{dir / "dangling", dir / "missing"}, std::nullopt},
        {{dir / "dangling", dir / "real"}, dir / "real"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = first_existing_tool("ffmpeg", c.candidates);
        if (c.found) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *c.found);
        } else {
            ASSERT_FALSE(result);
            std::string looked;
            for (const auto& p : c.candidates) looked += (looked.empty() ? "" : ", ") + p.string();
            EXPECT_EQ(result.error().message, "ffmpeg is missing from the app (looked for " + looked + ")" + kAdvice);
        }
    }
}

TEST(ToolCommand, FindsToolsBesideTheProgramByDefault) {
    auto command = tool_command("ffmpeg");
    ASSERT_TRUE(command) << command.error().message;
    // The expected folder is that of the running test executable, so the result does not depend on
    // the working directory.
    EXPECT_EQ(command->program.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(command->args.empty());
    EXPECT_EQ(command->argv(), std::vector<std::string>{command->program.string()});
}

TEST(ToolCommand, MissingToolNamesTheCandidate) {
    TempDir dir;
    auto command = tool_command("ffprobe", dir.path());
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().message,
              "ffprobe is missing from the app (looked for " + (dir / "ffprobe").string() + ")" + kAdvice);
}

TEST(RunTool, CapturesOrStopsAToolThatDoesNotEnd) {
    test::FakeTools tools;
    tools.write("ffprobe", "echo out; echo err >&2; exit 3");
    // The limit is generous because this tool ends by itself. A non-zero exit code is still a
    // successful run: the caller gets the code and both streams, kept apart.
    auto ended = run_tool(*tool_command("ffprobe", tools.dir()), std::chrono::seconds(60));
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(ended->status.code(), 3);
    EXPECT_EQ(ended->out, "out\n");
    EXPECT_EQ(ended->err, "err\n");
    // A tool waiting on input that never comes is stopped and named.
    tools.write("ffprobe", "exec sleep 1000");
    // The script uses exec, so sleep takes the place of the shell and is itself the process to be
    // stopped.
    auto stuck = run_tool(*tool_command("ffprobe", tools.dir()), std::chrono::seconds(1));
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message, "ffprobe did not finish within 1 s");
}

TEST(ToolPathArg, MakesPathsAbsoluteSoTheyReadAsFiles) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string in, out;
    };
    // ffmpeg reads a leading dash as an option and text before a colon as a protocol. Putting the
    // folder in front makes both plain file paths, and a path that is already absolute stays as it
    // is.
    const Case cases[] = {
        {"/v/in.mp4", "/v/in.mp4"},
        {"-odd.mp4", cwd + "/-odd.mp4"},
        {"http:clip.mp4", cwd + "/http:clip.mp4"},
        {"sub/clip.mp4", cwd + "/sub/clip.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_path_arg(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qrv::media

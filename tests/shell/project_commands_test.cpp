/*
 * Checks the commands that load and save a project, choose a window layout, admit imported videos
 * and decide which files may be served. Saving and loading are tested as a pair working on one
 * project.json: a save replaces the file whole, and a load either returns its JSON value or moves
 * it to a free project.corrupt name and answers null. The import commands are run side by side on
 * the same paths and must refuse each bad one with the same message, while a recording host shows
 * whether a refused file was opened to the media server. Every test that touches the disk works in
 * a temporary folder of its own, so the order of the tests doesn't matter, but within a test the
 * steps build on the files left by earlier ones.
 */
#include "shell/project_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/fixtures.h"
#include "../support/hostile_paths.h"
#include "../support/picture_checks.h"
#include "../support/temp_dir.h"
#include "shell/app_host.h"
#include "base/digest.h"
#include "shell/asset_scope.h"
#include "shell/media_commands.h"
#include "shell/proxy.h"

namespace qrv::shell {
namespace {
namespace fs = std::filesystem;

// A missing file and a broken one both answer null, so a caller can't tell them apart by the
// value. A bare number is valid JSON and comes back as it is: loading does not ask for an object.
TEST(ProjectCommands, GetReadsAnyValueAndNullOnTrouble) {
    test::TempDir dir;
    EXPECT_TRUE(project_get(dir.path()).is_null());
    test::write_text(dir / "project.json", "42");
    EXPECT_EQ(project_get(dir.path()), Json(42));
    test::write_text(dir / "project.json", "{not json");
    EXPECT_TRUE(project_get(dir.path()).is_null());
}

// The cases share one folder on purpose. Each broken text finds the names of the earlier ones
// taken, so the first goes to project.corrupt.json, the second to -2 and the third to -3. With a
// fresh folder per case the numbering would not be tested.
TEST(ProjectCommands, GetKeepsAnUnreadableProjectAsideUnderAFreeName) {
    test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{not json", "project.corrupt.json"},
        {"\xEF\xBB\xBF{}", "project.corrupt-2.json"},  // a byte-order mark is refused too
        {"{\"v\":1,\"tabs\":[]} trailing", "project.corrupt-3.json"},
    };
    for (const auto& [text, aside] : cases) {
        test::write_text(dir / "project.json", text);
        EXPECT_TRUE(project_get(dir.path()).is_null()) << text;
        EXPECT_FALSE(fs::exists(dir / "project.json")) << text;
        ASSERT_TRUE(fs::exists(dir / aside)) << aside;
        EXPECT_EQ(test::read_text(dir / aside), text);
    }
    // The earlier copies are untouched, and a fresh save starts a new project.json.
    EXPECT_EQ(test::read_text(dir / "project.corrupt.json"), "{not json");
    // The argument is the command's whole argument object. Only the value under "project" is
    // written, which is why the load below gives {"v":1} without the wrapper.
    ASSERT_TRUE(project_set(Json::parse(R"({"project":{"v":1}})"), dir.path()).has_value());
    EXPECT_EQ(project_get(dir.path()), Json::parse(R"({"v":1})"));
    EXPECT_EQ(test::read_text(dir / "project.corrupt.json"), "{not json");
}

// Only text that fails to parse is moved aside. An array is no usable project, yet it is valid
// JSON, so judging its shape is left to the caller and the file stays as it was.
TEST(ProjectCommands, GetLeavesAValidButUnusableValueInPlace) {
    test::TempDir dir;
    test::write_text(dir / "project.json", "[1,2]");
    EXPECT_EQ(project_get(dir.path()), Json::parse("[1,2]"));
    EXPECT_EQ(test::read_text(dir / "project.json"), "[1,2]");
    EXPECT_FALSE(fs::exists(dir / "project.corrupt.json"));
}

// What is not a regular file of sensible size is never read: each answers null at once, costs no
// memory, is moved out of the way of the next save and is reported in one line.
TEST(ProjectCommands, GetSetsAsideWhatIsNoSmallRegularFile) {
    struct Case {
        std::string name;
        // Returns void because a gtest ASSERT macro, as used for the FIFO, can only return from a
        // void function. A failure there ends the maker, not the test around it.
        std::function<void(const fs::path&)> make;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "not a regular file"},
        {"a FIFO without a writer", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "not a regular file"},
        {"a file of 1 GB", [](const fs::path& f) {
             // resize_file works only on a file that exists, so an empty one is made first and
             // then stretched to 1073741824 bytes, 64 times the limit of 16777216.
             test::write_text(f, "");
             fs::resize_file(f, std::uintmax_t{1} << 30);  // sparse: nothing is written
         },
         "larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "project.json";
        c.make(file);
        // symlink_status looks at the name itself. Following the link would give the type of
        // /dev/zero, and the comparison after the move could not show that the link was moved and
        // not its target.
        const auto status_before = fs::symlink_status(file).type();
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        // Captures around this one call only, so that the count of line ends below covers nothing
        // but its own report.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(project_get(dir.path()).is_null());
        const std::string log = testing::internal::GetCapturedStderr();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is the peak of the process, counted in kB on Linux, so the bound is 64 MiB of
        // growth. Reading the 1 GB file into memory would go far past it, as would reading
        // /dev/zero, which has no end.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB of memory";

        // Asks about the name without following it: a link left behind counts as present even if
        // it leads nowhere.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        EXPECT_EQ(fs::symlink_status(dir / "project.corrupt.json").type(), status_before);  // the link itself
        EXPECT_NE(log.find("project.json cannot be read ("), std::string::npos) << log;
        // The line end is part of the text searched for, so nothing may follow the new name in the
        // report.
        EXPECT_NE(log.find(c.problem + "); kept as project.corrupt.json\n"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

TEST(ProjectCommands, GetNamesWhyAProjectIsNotJson) {
    test::TempDir dir;
    // Correct JSON that stops in the middle of the array, as a file cut short would. The report
    // must carry the parser's own message with its position, not just say that parsing failed.
    test::write_text(dir / "project.json", "{\"v\":1,\"tabs\":[");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(project_get(dir.path()).is_null());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("project.json is not valid JSON ("), std::string::npos) << log;
    EXPECT_NE(log.find("parse error at line 1"), std::string::npos) << log;
    EXPECT_NE(log.find("); kept as project.corrupt.json\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(ProjectCommands, SetWritesOneCompactLineThroughATemporaryFile) {
    test::TempDir dir;
    const fs::path data = dir / "nested" / "data";
    test::write_text(data / "project.json", "old");
    struct stat before {};
    ASSERT_EQ(::stat((data / "project.json").c_str(), &before), 0);
    // In the raw string \n is a JSON escape, so the name holds a real line break. Writing must
    // escape it again, or the file would have two lines. The space in "[1, 2]" must go, as the
    // text is written anew from the value.
    auto reply = project_set(Json::parse(R"({"project":{"name":"a\nb","tabs":[1, 2]}})"), data);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(test::read_text(data / "project.json"), R"({"name":"a\nb","tabs":[1,2]})");
    struct stat after {};
    ASSERT_EQ(::stat((data / "project.json").c_str(), &after), 0);
    // The new file is complete beside the old one before it takes the name. Both exist at that
    // moment, so their inode numbers differ; writing into the old file would keep the number.
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, never truncated in place
    // Catches a temporary file left behind, whatever its name.
    for (const auto& entry : fs::directory_iterator(data)) EXPECT_EQ(entry.path().filename(), "project.json");
    EXPECT_EQ(project_get(data), Json::parse(R"({"name":"a\nb","tabs":[1,2]})"));
}

// A missing key and a null value are different things: the first is an error in the call, the
// second is a project that is saved as the text "null" and replaces what was there.
TEST(ProjectCommands, SetNeedsTheProjectKeyButTakesNull) {
    test::TempDir dir;
    auto missing = project_set(Json::object(), dir.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "invalid args `project` for command `project_set`: command project_set missing required key project");
    ASSERT_TRUE(project_set(Json::parse(R"({"project":null})"), dir.path()).has_value());
    EXPECT_EQ(test::read_text(dir / "project.json"), "null");
}

// What is saved is read back after a restart: a project too large to be read is refused, and the
// one saved before stays where it was, readable.
TEST(ProjectCommands, SetRefusesWhatGetWouldNotReadBack) {
    test::TempDir dir;
    const Json saved = Json::parse(R"({"project":{"v":1}})");
    ASSERT_TRUE(project_set(saved, dir.path()));
    struct Case {
        const char* name;
        std::size_t text_bytes;  // of the project's one text; {"text":"..."} adds 11 bytes around it
        bool saved;
    };
    // 16777216 bytes, the same bound at which loading refuses a file. The two must agree, or a
    // project could be saved that the next load moves aside.
    constexpr std::size_t kLimit = 16u << 20;
    // The limit counts the written text, not the string in it. A string of 16777205 bytes plus 11
    // makes exactly 16777216 and is saved; one byte more makes 16777217 and is refused.
    const Case cases[] = {
        {"20 MiB", 20u << 20, false},
        {"one byte over the limit", kLimit - 10, false},
        {"at the limit", kLimit - 11, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json project = {{"text", std::string(c.text_bytes, 'x')}};
        auto reply = project_set(Json{{"project", project}}, dir.path());
        if (c.saved) {
            ASSERT_TRUE(reply) << reply.error().message;
            EXPECT_EQ(project_get(dir.path()), project);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().message, "The project could not be saved: it is larger than 16 MiB");
            EXPECT_EQ(project_get(dir.path()), saved["project"]);
        }
        // Checked after the load in both branches: neither a refused save nor one exactly at the
        // limit may leave a file that loading sets aside.
        EXPECT_FALSE(fs::exists(dir / "project.corrupt.json"));
        // Puts the small project back, so that a refused case is compared with it whatever the
        // case before it saved. It also shows that a refusal does not block the next save.
        ASSERT_TRUE(project_set(saved, dir.path()));
    }
}

TEST(ProjectCommands, SetFailsWithTheSystemText) {
    test::TempDir dir;
    test::write_text(dir / "file", "x");
    // A regular file stands where a folder is needed, so the folder can't be made, whoever runs
    // the test. Only the start of the error suffix is compared, not its number.
    auto reply = project_set(Json::parse(R"({"project":1})"), dir / "file" / "below");
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().message.find("(os error"), std::string::npos) << reply.error().message;
}

// Only the last part of the path counts, and in it only the text after the last dot:
// "clip.tar.MOV" gives "mov", and the dot in "/x.y/name" is ignored. A leading dot marks a hidden
// name, not an extension.
TEST(ProjectCommands, ContainerIsTheLowerCasedExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/v/clip.MP4", "mp4"}, {"clip.tar.MOV", "mov"}, {"/v/noext", ""}, {"/v/.hidden", ""},
        {"/v/..", ""},          {"/v/dir/", ""},         {"a.", ""},       {"/x.y/name", ""},
    };
    for (const auto& [path, ext] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(container_of(path), ext);
    }
}

TEST(ProjectCommands, WindowLayouts) {
    const WindowLayout activation = window_layout_for("activation");
    EXPECT_EQ(activation.width, 685);
    EXPECT_EQ(activation.height, 447);
    EXPECT_EQ(activation.min_width, 685);
    EXPECT_FALSE(activation.resizable);
    // The mode is compared with its case, and whatever is not exactly "activation" gets the main
    // layout, the empty string included.
    for (const char* mode : {"Activation", "main", ""}) {
        const WindowLayout main = window_layout_for(mode);
        EXPECT_EQ(main.width, 1366);
        EXPECT_EQ(main.height, 767);
        EXPECT_EQ(main.min_width, 1180);
        EXPECT_EQ(main.min_height, 700);
        EXPECT_TRUE(main.resizable);
    }
}

// The desktop program's side of a command, recording which files were opened to the media server.
class RecordingAppHost : public AppHost {
public:
    void emit(std::string_view, const Json&) override {}
    void allow_output(const fs::path&) override {}
    // Answers success, so a probe that gets this far goes on as in the real program. Each call
    // adds an entry, repeats included, which lets a test demand exactly one.
    Status allow_media_file(const fs::path& file) override {
        allowed.push_back(file);
        return {};
    }
    Status allow_media_folder(const fs::path&) override { return {}; }
    void send_channel(std::uint64_t, const Json&) override {}
    Status set_window_layout(const WindowLayout&) override { return {}; }
    std::vector<fs::path> allowed;
};

// Every imported video goes through probe_video first: what is no video file is refused (a FIFO
// without waiting on it) and never opened to the media server; every import command refuses the
// same way.
TEST(ProbeVideo, AdmitsOnlyVideoFiles) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", (dir / "data").c_str());
    RecordingAppHost host;
    for (const auto& c : test::plant_hostile_paths(dir.path())) {
        // Joining an empty input would name the folder itself, which is not the case the entry
        // describes.
        if (c.input.empty()) continue;
        SCOPED_TRACE(c.input);
        const std::string path = (dir / c.input).string();
        // The table's reasons are relative to the folder. The path join is used to put the folder
        // in front, which gives the full message that all four commands must return word for word.
        const std::string message = (dir / c.reason).string();
        auto probed = probe_video(Json{{"path", path}, {"restoring", true}}, host);
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().message, message);
        auto thumbs = probe_thumbs(Json{{"path", path}, {"count", 10u}});
        ASSERT_FALSE(thumbs);
        EXPECT_EQ(thumbs.error().message, message);
        auto content = probe_content(Json{{"path", path}});
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error().message, message);
        auto proxy = make_proxy(Json{{"path", path}});
        ASSERT_FALSE(proxy);
        EXPECT_EQ(proxy.error().message, message);
    }
    // No tool ever opens a FIFO to read, not even one that has something waiting in it.
    test::HeldFifo fifo(dir / "held.mp4", 1000);
    // With bytes waiting, opening and reading this FIFO would succeed at once instead of hanging,
    // so a wrong read would show only in the count of unread bytes.
    EXPECT_FALSE(probe_video(Json{{"path", (dir / "held.mp4").string()}, {"restoring", true}}, host));
    EXPECT_FALSE(probe_thumbs(Json{{"path", (dir / "held.mp4").string()}, {"count", 10u}}));
    EXPECT_FALSE(probe_content(Json{{"path", (dir / "held.mp4").string()}}));
    EXPECT_FALSE(make_proxy(Json{{"path", (dir / "held.mp4").string()}}));
    EXPECT_EQ(fifo.unread(), 1000u);
    EXPECT_TRUE(host.allowed.empty());
    const fs::path clip = test::make_clip({.width = 64, .height = 48, .frames = 3});
    auto video = probe_video(Json{{"path", clip.string()}, {"restoring", true}}, host);
    ASSERT_TRUE(video) << video.error().message;
    // The counterpart to the empty list above: a real clip is recorded once, under the path that
    // was asked for, so the empty list did not come from a host that records nothing.
    EXPECT_EQ(host.allowed, std::vector<fs::path>{clip});
}

// Streams without time stamps of their own, read whole as ffmpeg reads them: counted by reading,
// their pictures taken in one reading pass (a seek in them finds nothing).
TEST(MediaCommands, StreamsWithoutTimeStampsAreReadWhole) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", (dir / "data").c_str());
    const auto numbered = [](const std::string& name, const std::string& rate, int frames,
                             const std::vector<std::string>& codec) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", test::numbered_source(rate), "-frames:v",
                                         std::to_string(frames), "-pix_fmt", "yuv420p"};
        // The codec's options go after the common ones because ffmpeg takes the last value of a
        // repeated option: the rgb24 of the animated PNG replaces the yuv420p set before.
        args.insert(args.end(), codec.begin(), codec.end());
        return test::make_media(name, args);
    };
    struct Case {
        fs::path clip;
        std::uint64_t frames;
        double seconds;
    };
    // The seconds follow from frames and rate: 75 frames at 25 a second and 30 frames at 10 a
    // second both last 3.0.
    const Case cases[] = {
        {numbered("raw.h264", "25", 75, {"-c:v", "libx264"}), 75, 3.0},
        {numbered("raw.hevc", "25", 75, {"-c:v", "libx265", "-x265-params", "log-level=none"}), 75, 3.0},
        {numbered("anim.png", "10", 30, {"-pix_fmt", "rgb24", "-f", "apng"}), 30, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        RecordingAppHost host;
        auto video = probe_video(Json{{"path", c.clip.string()}, {"restoring", false}}, host);
        ASSERT_TRUE(video) << video.error().message;
        EXPECT_EQ((*video)["total_frames"], c.frames);
        EXPECT_NEAR((*video)["duration_secs"].get<double>(), c.seconds, 1e-6);

        auto thumbs = probe_thumbs(Json{{"path", c.clip.string()}, {"count", 10u}});
        ASSERT_TRUE(thumbs) << thumbs.error().message;
        ASSERT_EQ(thumbs->size(), 10u);
        // The JPEG pictures one after another: an MJPEG stream, read back in one run.
        std::string pictures;
        for (const auto& thumb : *thumbs) pictures += *base64_decode(thumb.get<std::string>());
        test::write_text(dir / "thumbs.mjpeg", pictures);
        const std::vector<int> shown = test::frame_numbers(dir / "thumbs.mjpeg");
        ASSERT_EQ(shown.size(), 10u);
        // Spread over the whole stream, in order: never the first frame over and over.
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
        // Whole-number division: for 75 frames the first picture must come before frame 7 and the
        // last from frame 60 on; for 30 frames the bounds are 3 and 24.
        EXPECT_LT(shown.front(), static_cast<int>(c.frames / 10));
        EXPECT_GE(shown.back(), static_cast<int>(c.frames * 8 / 10));
        // Ten different numbers, together with the sorted order, mean that each picture is later
        // than the one before.
        EXPECT_EQ(std::set<int>(shown.begin(), shown.end()).size(), 10u) << ::testing::PrintToString(shown);

        auto content = probe_content(Json{{"path", c.clip.string()}});
        ASSERT_TRUE(content) << content.error().message;
    }
}

// A missing file, a link that leads nowhere: every import command names the file, also when a
// saved project is restored.
TEST(ProbeVideo, NamesAMissingFile) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", (dir / "data").c_str());
    RecordingAppHost host;
    // The target is never created. The message must name the link, which is the path the user
    // knows, and not the target it leads to.
    fs::create_symlink(dir / "moved.mp4", dir / "dangling.mp4");
    for (const fs::path& path : {dir / "missing.mp4", dir / "dangling.mp4"}) {
        SCOPED_TRACE(path);
        const std::string message = path.string() + " was not found";
        for (const bool restoring : {true, false}) {
            auto probed = probe_video(Json{{"path", path.string()}, {"restoring", restoring}}, host);
            ASSERT_FALSE(probed);
            EXPECT_EQ(probed.error().message, message);
        }
        auto thumbs = probe_thumbs(Json{{"path", path.string()}, {"count", 10u}});
        ASSERT_FALSE(thumbs);
        EXPECT_EQ(thumbs.error().message, message);
        auto content = probe_content(Json{{"path", path.string()}});
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error().message, message);
        auto proxy = make_proxy(Json{{"path", path.string()}});
        ASSERT_FALSE(proxy);
        EXPECT_EQ(proxy.error().message, message);
    }
    EXPECT_TRUE(host.allowed.empty());
}

TEST(AssetScope, NeverOpensTempOrHomeWholeAndFollowsLinks) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path shared_tmp = dir / "tmp";
    fs::create_directories(home / "videos");
    fs::create_directories(shared_tmp / "job");
    test::write_text(home / "videos" / "a.mp4", "x");
    test::write_text(home / "secret.txt", "x");
    fs::create_symlink(home / "secret.txt", home / "videos" / "link.mp4");
    // The folders given here may not be opened whole. That also rules out each folder above them,
    // since opening a parent would open them too, but not the folders below.
    AssetScope scope({home, shared_tmp});

    EXPECT_FALSE(scope.allow_folder(home).has_value());
    EXPECT_FALSE(scope.allow_folder(shared_tmp).has_value());
    EXPECT_FALSE(scope.allow_folder(dir.path()).has_value());  // a parent of both
    EXPECT_FALSE(scope.allow_folder("/").has_value());
    EXPECT_TRUE(scope.allow_folder(shared_tmp / "job").has_value());
    EXPECT_TRUE(scope.allow_folder(home / "videos").has_value());

    EXPECT_TRUE(scope.resolve(home / "videos" / "a.mp4").has_value());
    // The way through ".." ends inside the allowed folder, so it is the place reached that counts,
    // not how the path is spelled.
    EXPECT_TRUE(scope.resolve(home / "videos" / ".." / "videos" / "a.mp4").has_value());
    EXPECT_FALSE(scope.resolve(home / "videos" / "link.mp4").has_value());  // points outside
    EXPECT_FALSE(scope.resolve(home / "secret.txt").has_value());
    EXPECT_FALSE(scope.resolve(home / "videos").has_value());  // folders are never served
    // A relative path is refused even though its last parts match an allowed file.
    EXPECT_FALSE(scope.resolve("videos/a.mp4").has_value());

    // Opens this one file by name, though the home folder around it was refused above.
    ASSERT_TRUE(scope.allow_file(home / "secret.txt").has_value());
    EXPECT_TRUE(scope.resolve(home / "secret.txt").has_value());
    // The same link was refused a few lines earlier. The answer has to be worked out from the
    // target at each call; one remembered from before would now be wrong.
    EXPECT_TRUE(scope.resolve(home / "videos" / "link.mp4").has_value());  // now its target is allowed
    EXPECT_FALSE(scope.allow_file(home / "videos").has_value());
}

}  // namespace
}  // namespace qrv::shell

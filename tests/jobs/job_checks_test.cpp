/*
 * Exercises the checks made before an export starts, together with the cancel flags of jobs, the
 * trim range, preview paths, folder clearing and the choice of export names. Most tests build real
 * files, links and folders in a temporary folder, call one function and compare its exact error
 * text. They then look at the disk again, because a check that refuses or accepts an output must
 * leave what is there as it was. Several tests have steps whose order matters, such as closing a
 * pipe end before reading or restoring the current folder after a relative path was tried.
 */
#include "jobs/job_checks.h"
#include "jobs/job_registry.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "temp_dir.h"

namespace qrv::jobs {
namespace {
namespace fs = std::filesystem;

// An id names one current flag at a time. Registering "job-a" again puts a new flag in place of
// the first, so a cancel reaches the second holder and leaves the first untouched.
TEST(JobRegistry, CancelReachesOnlyTheCurrentFlag) {
    cancel_job("never-registered");  // no effect, no crash
    const CancelFlag first = register_job("job-a");
    const CancelFlag second = register_job("job-a");
    cancel_job("job-a");
    EXPECT_FALSE(first.is_cancelled());
    EXPECT_TRUE(second.is_cancelled());
    unregister_job("job-a");
    // The id was cancelled and then unregistered; the new flag must start clear, or a rerun under
    // the same id would stop at once.
    const CancelFlag third = register_job("job-a");
    EXPECT_FALSE(third.is_cancelled());
    const CancelFlag other = register_job("job-b");
    cancel_all_jobs();
    EXPECT_TRUE(third.is_cancelled());
    EXPECT_TRUE(other.is_cancelled());
    unregister_job("job-a");
    unregister_job("job-b");
    // Both ids are gone by now, so this cancel must be as harmless as the one for an id that was
    // never registered.
    cancel_job("job-a");
}

// Writing over the input would destroy the source, so the check has to recognise the same file
// however its path is spelled.
TEST(CheckOutputTarget, RefusesTheInputByAnyPath) {
    test::TempDir dir;
    const fs::path input = dir / "a.mp4";
    test::write_text(input, "video");
    fs::create_directories(dir / "sub");
    fs::create_directory_symlink(dir.path(), dir / "link");
    // The plain path, a detour through "sub/..", and a path through a link to the folder itself.
    // Comparing path texts would catch just the first; "sub" has to exist for the second to
    // resolve.
    const fs::path same_paths[] = {input, dir / "sub" / ".." / "a.mp4", dir / "link" / "a.mp4"};
    for (const auto& output : same_paths) {
        SCOPED_TRACE(output);
        auto status = check_output_target(input, output);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, "Choose a different file name");
    }
    // The temporary ".part" name must not be the input either.
    fs::path part_input = dir / "b.mp4.part";
    // An export to b.mp4 is first written as b.mp4.part, which here is the source itself. The two
    // final names differ, so comparing input and output alone would let this through.
    test::write_text(part_input, "video");
    EXPECT_FALSE(check_output_target(part_input, dir / "b.mp4"));
    EXPECT_TRUE(check_output_target(input, dir / "out.mp4"));
    EXPECT_EQ(test::read_text(input), "video");
}

// The finished file is renamed onto the output: what is not a regular file there is refused
// before any work, and stays as it was.
TEST(CheckOutputTarget, RefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    test::write_text(dir / "in.mp4", "video");
    test::write_text(dir / "victim.txt", "keep");
    // Opening a FIFO for writing waits for a reader, and there is none here; a check that opened
    // the output to test it would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mp4");
    fs::create_symlink(dir / "victim.txt", dir / "link.mp4");
    // The target does not exist, so a check that follows links would take this name for a free
    // one.
    fs::create_symlink(dir / "nowhere.mp4", dir / "dangling.mp4");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket.mp4").string();
    // Strictly smaller, so that at least one byte of the zeroed sun_path remains as the
    // terminating NUL after the copy, which adds none itself.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding creates the socket's entry in the folder. The entry outlives the descriptor, so
    // closing it later does not remove the file.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        fs::path output;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "fifo.mp4", " is not a regular file; choose a different file name"},
        {dir / "folder.mp4", " is not a regular file; choose a different file name"},
        {dir / "socket.mp4", " is not a regular file; choose a different file name"},
        {"/dev/null", " is not a regular file; choose a different file name"},
        {dir / "link.mp4", " is a link; choose a different file name"},
        {dir / "dangling.mp4", " is a link; choose a different file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // symlink_status looks at the entry itself and not at a link's target. Comparing the type
        // before and after therefore shows a link that was replaced by a file, or a device or FIFO
        // that was removed.
        const auto type = fs::symlink_status(c.output).type();
        auto status = check_output_target(dir / "in.mp4", c.output);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, c.output.string() + c.reason);
        EXPECT_EQ(fs::symlink_status(c.output).type(), type);
    }
    ::close(sock);
    EXPECT_EQ(test::read_text(dir / "victim.txt"), "keep");
    // An existing regular file is no obstacle: exporting over an earlier result is allowed.
    test::write_text(dir / "earlier.mp4", "an earlier export");
    EXPECT_TRUE(check_output_target(dir / "in.mp4", dir / "earlier.mp4"));
}

// Separates a folder that is missing from one that takes no file. The input in.mp4 is never
// created in this test, so these answers, the accepted one included, do not depend on its being
// there.
TEST(CheckOutputTarget, UnwritableFolderAndCurrentFolder) {
    test::TempDir dir;
    if (::geteuid() != 0) {  // root writes anywhere
        fs::create_directories(dir / "ro");
        ::chmod((dir / "ro").c_str(), 0555);
        auto status = check_output_target(dir / "in.mp4", dir / "ro" / "out.mp4");
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, "Folder is not writable");
    }
    test::write_text(dir / "a-file", "");
    // A link to nothing used as the output's folder. It must count as a missing folder, although
    // the entry "dangling" itself exists.
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        fs::path output;
        std::string message;
    };
    // The missing folder may be one level up or several, and "a-file" is there but is no folder;
    // all of these get the same message.
    const Case cases[] = {
        {dir / "no-such-folder" / "out.mp4", "Folder does not exist"},
        {dir / "no" / "such" / "folders" / "out.mp4", "Folder does not exist"},
        {dir / "a-file" / "out.mp4", "Folder does not exist"},
        {dir / "dangling" / "out.mp4", "Folder does not exist"},
        // Folders that are there but take no new file, whoever asks (root included).
        {"/proc/out.mp4", "Folder is not writable"},
        {"/proc/self/out.mp4", "Folder is not writable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto status = check_output_target(dir / "in.mp4", c.output);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, c.message);
    }
    // A bare "out.mp4" has an empty parent path, which must be taken as the current folder. The
    // current folder belongs to the whole process, so it is put back before the temporary folder
    // goes and before other tests run.
    const auto old = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(check_output_target("in.mp4", "out.mp4"));
    fs::current_path(old);
    // The accepted call above tried this folder for writing; no file with the probe's prefix may
    // remain from it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qrv-write-test-"));
    }
}

// Only a folder that is not there is called missing; one that is there but cannot be entered is
// not writable.
TEST(CheckOutputTarget, OnlyAMissingFolderIsCalledMissing) {
    // The error number from looking at the folder decides the wording. ENOENT and ENOTDIR mean
    // there is no such folder; the other values listed give "not writable", including 0, where
    // looking succeeded.
    struct Case {
        int looked_errno;
        const char* message;
    };
    const Case cases[] = {
        {ENOENT, "Folder does not exist"},   {ENOTDIR, "Folder does not exist"},
        {EACCES, "Folder is not writable"},  {EPERM, "Folder is not writable"},
        {ELOOP, "Folder is not writable"},   {ENAMETOOLONG, "Folder is not writable"},
        {EIO, "Folder is not writable"},     {0, "Folder is not writable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.looked_errno);
        EXPECT_EQ(output_folder_error(c.looked_errno).message, c.message);
    }

    // A folder inside one its user keeps shut, looked into by another user (root drops to one in a
    // child, since it enters any folder).
    test::TempDir dir;
    // With mode 0 on the outer folder, an ordinary user cannot even look up "videos", so the
    // lookup fails for want of permission and not because the folder is absent.
    const fs::path shut = dir / "shut";
    fs::create_directories(shut / "videos");
    ASSERT_EQ(::chmod(shut.c_str(), 0), 0);
    // The child sends its result back through this pipe, since an expectation that failed in the
    // child would not be counted by the parent's test run.
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on each path, so its copy of the TempDir is not destroyed and
    // the folder stays for the parent.
    if (pid == 0) {
        ::close(answer[0]);
        constexpr uid_t kNobody = 65534;
        // The group ids go first: once the user id is no longer root's, the process may not change
        // its groups. An ordinary user skips this, being shut out by mode 0 already.
        if (::geteuid() == 0 && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(1);
        }
        const Status status = check_output_target(dir / "in.mp4", shut / "videos" / "out.mp4");
        // Acceptance is sent as a word too, so a wrong answer shows up in the parent's comparison
        // instead of as an empty message.
        const std::string message = status ? "accepted" : status.error().message;
        (void)!::write(answer[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string message;
    char buffer[256];
    // read returns 0 only when no write end is open, which is why the parent closes its own copy
    // first; otherwise this loop would never finish. The text may arrive in pieces, so it is
    // appended.
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(message, "Folder is not writable");
    // Opened again so that a user without root's rights can enter and remove what is inside.
    ASSERT_EQ(::chmod(shut.c_str(), 0700), 0);
}

// A link planted under the probe's old, guessable name must be neither followed nor truncated,
// and the probe leaves nothing behind.
TEST(CheckOutputTarget, WriteProbeFollowsNoPlantedLink) {
    test::TempDir dir;
    const fs::path victim = dir / "victim.txt";
    test::write_text(victim, "precious");
    fs::create_directories(dir / "out");
    // The link carries this process's own id, so it sits exactly where a probe named by process id
    // would be created. Opening that name for writing would follow the link and empty the victim.
    fs::create_symlink(victim, dir / "out" / (".qrv-write-test-" + std::to_string(::getpid())));
    ASSERT_TRUE(check_output_target(dir / "in.mp4", dir / "out" / "result.mp4"));
    EXPECT_EQ(test::read_text(victim), "precious");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path().filename().string());
    // The planted link must be the sole entry: the probe removes its own file but not one it did
    // not make.
    EXPECT_EQ(left, std::vector<std::string>{".qrv-write-test-" + std::to_string(::getpid())});
}

// The finished file is renamed onto the output's name: a name longer than the folder takes could
// only fail after the whole export, so it is refused first, naming the file. Bytes count, not
// characters.
TEST(CheckOutputTarget, RefusesANameLongerThanItsFolderAllows) {
    test::TempDir dir;
    // The limit is asked of the folder because it depends on the filesystem; the cases below are
    // built from it and not from a fixed 255.
    const std::size_t limit = file_name_limit(dir.path());
    ASSERT_EQ(limit, static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX)));
    struct Case {
        std::string name;
        bool accepted;
    };
    std::string japanese;
    for (std::size_t i = 0; i < limit / 3; ++i) japanese += "\xe6\x97\xa5";  // one 3-byte character each
    // With a limit of 255: 251 + 4 bytes just fits and 252 + 4 is one too many. The Japanese stem
    // holds 85 characters in 255 bytes; two fewer plus ".mp4" make 253 and fit, while all of them
    // make 259 and fail, although that is only 89 characters.
    const Case cases[] = {
        {std::string(limit - 4, 'n') + ".mp4", true},
        {std::string(limit - 3, 'n') + ".mp4", false},
        {std::string(296, 'n') + ".mp4", false},
        {japanese.substr(0, japanese.size() - 6) + ".mp4", true},
        {japanese + ".mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const fs::path output = dir / c.name;
        const Status status = check_output_target(dir / "in.mp4", output);
        if (c.accepted) {
            EXPECT_TRUE(status) << status.error().message;
            continue;
        }
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, output.string() + ": the file name is longer than its folder allows (" +
                                              std::to_string(c.name.size()) + " bytes, at most " +
                                              std::to_string(limit) + ")");
    }
    // A folder that cannot be looked at is named as before.
    auto missing = check_output_target(dir / "in.mp4", dir / "missing" / (std::string(296, 'n') + ".mp4"));
    // The name is 300 bytes long, yet the missing folder is what gets reported: without a folder
    // there is no limit to compare with.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Folder does not exist");
}

// The limit itself is allowed, and each side is held to its own bound: one pixel more in width or
// in height is refused.
TEST(CheckOutputSize, EightKIsTheLimit) {
    EXPECT_TRUE(check_output_size(7680, 4320));
    EXPECT_FALSE(check_output_size(7681, 4320));
    auto tall = check_output_size(7680, 4321);
    ASSERT_FALSE(tall);
    EXPECT_EQ(tall.error().message, "Output larger than 8K is not supported");
}

// Marks in seconds become frame numbers by rounding time times rate to the nearest frame. The end
// is exclusive: an Out of 3.0 s at 30 fps gives 90, so frames 0 to 89 are kept.
TEST(TrimFrames, MarksNameFrames) {
    constexpr media::ExactRate kNtsc{30000, 1001};
    struct Case {
        const char* name;
        std::optional<double> start, end;
        media::ExactRate rate;
        std::optional<FrameRange> range;  // none: no trim; {0, 0}: refused as empty
    };
    // At 30000/1001, 1.501 s is frame 44.98 and 1.502 s is 45.01, so both give 45; rounding down
    // would give 44 for the first. At 30 fps, 5.0 s and 5.01 s are 150 and 150.3, both frame 150,
    // which leaves nothing to keep.
    const Case cases[] = {
        {"no marks", std::nullopt, std::nullopt, {30, 1}, std::nullopt},
        {"In only: to the end", 2.0, std::nullopt, {30, 1}, FrameRange{60, 3000}},
        {"Out only: from the start", std::nullopt, 3.0, {30, 1}, FrameRange{0, 90}},
        // Frame 45 starts at 1.5015 s: a time rounded to the millisecond either side names it.
        {"29.97: 1.501 names frame 45", 1.501, 2.870, kNtsc, FrameRange{45, 86}},
        {"29.97: so does 1.502", 1.502, 2.869, kNtsc, FrameRange{45, 86}},
        {"29.97: the page's own times", 45 * 1001 / 30000.0, 86 * 1001 / 30000.0, kNtsc, FrameRange{45, 86}},
        {"a mark in the middle of a frame is the nearest frame", 144.4 * 1001 / 30000.0, 156.6 * 1001 / 30000.0,
         kNtsc, FrameRange{144, 157}},
        {"59.94", 601 * 1001 / 60000.0, 690 * 1001 / 60000.0, {60000, 1001}, FrameRange{601, 690}},
        {"23.976", 1410 * 1001 / 24000.0, 1439 * 1001 / 24000.0, {24000, 1001}, FrameRange{1410, 1439}},
        {"an Out past the end ends there", 1.0, 200.0, {30, 1}, FrameRange{30, 3000}},
        {"a negative In is frame 0", -5.0, 1.0, {30, 1}, FrameRange{0, 30}},
        {"same frame: empty", 5.0, 5.01, {30, 1}, FrameRange{0, 0}},
        {"reversed: empty", 6.0, 5.0, {30, 1}, FrameRange{0, 0}},
        {"In at the end: empty", 100.0, std::nullopt, {30, 1}, FrameRange{0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = trim_frames(c.start, c.end, c.rate, 3000);
        // A range that keeps something ends at 1 or later, so an end of 0 can mark the refused
        // cases.
        if (c.range && c.range->end == 0) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Trim range is empty");
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        // Two layers: the result says whether the marks were accepted, and the optional inside
        // says whether there is a trim at all.
        ASSERT_EQ(r->has_value(), c.range.has_value());
        if (c.range) {
            EXPECT_EQ((*r)->first, c.range->first);
            EXPECT_EQ((*r)->end, c.range->end);
        }
    }
    // An unknown count ends nothing.
    auto unknown = trim_frames(1.0, 99.0, {30, 1}, 0);
    // A count of 0 means unknown, so the Out is not cut to it: 99 s at 30 fps stays 2970.
    ASSERT_TRUE(unknown && *unknown);
    EXPECT_EQ((*unknown)->end, 2970u);
}

TEST(PreviewFilePath, OnlySafeIds) {
    EXPECT_EQ(preview_file_path("/p", "preview-17-ab12c"), fs::path("/p/preview-17-ab12c.mp4"));
    // The id becomes part of a path, so a dot, a slash, a non-ASCII letter or an empty id yields
    // no path instead of a cleaned-up one.
    for (const char* bad : {"", "a.b", "../x", "caf\xc3\xa9", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(preview_file_path("/p", bad), std::nullopt);
    }
}

TEST(ClearFolderFiles, DeletesFilesAndLinksButNotTheirTargets) {
    test::TempDir dir;
    EXPECT_EQ(clear_folder_files(dir / "missing").value(), 0u);
    test::write_text(dir / "c" / "one.mp4", "1");
    test::write_text(dir / "c" / "two.mp4", "2");
    test::write_text(dir / "c" / "sub" / "keep.mp4", "3");
    test::write_text(dir / "outside.mp4", "4");
    test::write_text(dir / "elsewhere" / "inside.mp4", "5");
    fs::create_symlink(dir / "outside.mp4", dir / "c" / "link.mp4");
    fs::create_directory_symlink(dir / "elsewhere", dir / "c" / "folder-link");
    fs::create_symlink(dir / "gone.mp4", dir / "c" / "dangling.mp4");
    // Two files and three links are counted. The link to a folder is removed as a link, without
    // entering it, and the real subfolder is left with its contents.
    EXPECT_EQ(clear_folder_files(dir / "c").value(), 5u);
    for (const char* name : {"one.mp4", "two.mp4", "link.mp4", "folder-link", "dangling.mp4"}) {
        SCOPED_TRACE(name);
        // Asked about the link itself: a plain exists() follows links and would call dangling.mp4
        // gone even if it were still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "c" / name)));
    }
    EXPECT_TRUE(fs::exists(dir / "c" / "sub" / "keep.mp4"));
    EXPECT_EQ(test::read_text(dir / "outside.mp4"), "4");
    EXPECT_EQ(test::read_text(dir / "elsewhere" / "inside.mp4"), "5");
}

TEST(NextFreeExportPath, SeparatorsModelsAndReserved) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_EQ(next_free_export_path(folder + "/", "clip", "standard-fast", "mp4", {}),
              folder + "/clip_1_standard-fast.mp4");
    test::write_text(dir / "clip_1_standard-fast.mp4", "x");
    EXPECT_EQ(next_free_export_path(folder, "clip", "standard-fast", "mp4", {}), folder + "/clip_2_standard-fast.mp4");
    // The whole name has to be taken, not just the number: clip_1_standard-fast.mp4 exists, yet
    // clip_1.mp4 is free.
    EXPECT_EQ(next_free_export_path(folder, "clip", "", "mp4", {}), folder + "/clip_1.mp4");
    // Reserved paths count as taken although no such file is on disk, so exports that are planned
    // but not yet written do not get the same name.
    EXPECT_EQ(next_free_export_path(folder, "clip", "", "mp4", {folder + "/clip_1.mp4"}), folder + "/clip_2.mp4");
    // A folder that ends in a backslash already has its separator, so no slash is added.
    EXPECT_EQ(next_free_export_path("C:\\Videos\\", "clip", "standard-fast", "mp4", {}),
              "C:\\Videos\\clip_1_standard-fast.mp4");
    EXPECT_EQ(next_free_export_path("", "clip", "", "mp4", {}), "/clip_1.mp4");
}

// A source name near the folder's limit gives an export name that still fits: the stem is cut, at
// a whole UTF-8 character, so "_{n}_{model}.{ext}" follows it whole.
TEST(NextFreeExportPath, ShortensTheStemToFitTheFolder) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    const std::size_t limit = file_name_limit(dir.path());
    const std::string stem = std::string(limit - 5, 'n');
    const std::string first = next_free_export_path(folder, stem, "standard-fast", "mp4", {});
    const std::string tail = "_1_standard-fast.mp4";
    // The tail is 20 bytes, so with a limit of 255 the stem keeps 235 and the name fills the limit
    // exactly.
    EXPECT_EQ(first, folder + "/" + std::string(limit - tail.size(), 'n') + tail);
    // Later numbers take a digit more, and the stem a byte less.
    std::vector<std::string> reserved;
    for (int n = 1; n <= 9; ++n) reserved.push_back(folder + "/" + std::string(limit - tail.size(), 'n') + "_" +
                                                    std::to_string(n) + "_standard-fast.mp4");
    EXPECT_EQ(next_free_export_path(folder, stem, "standard-fast", "mp4", reserved),
              folder + "/" + std::string(limit - tail.size() - 1, 'n') + "_10_standard-fast.mp4");
    // Two-byte characters: the cut never splits one.
    std::string accented;
    while (accented.size() < limit) accented += "\xc3\xa9";
    const std::string cut = next_free_export_path(folder, accented, "", "mp4", {});
    const std::string name = fs::path(cut).filename().string();
    EXPECT_LE(name.size(), limit);
    // With a limit of 255, "_1.mp4" leaves 249 bytes for two-byte characters: 124 fit in 248, and
    // the name is 254. No more than one byte may go unused.
    EXPECT_GE(name.size(), limit - 1);
    EXPECT_TRUE(name.ends_with("\xc3\xa9_1.mp4")) << name;
    // Short names are left whole.
    EXPECT_EQ(next_free_export_path(folder, "clip", "", "mp4", {}), folder + "/clip_1.mp4");
}

}  // namespace
}  // namespace qrv::jobs

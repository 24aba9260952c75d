#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "bounded_wait.h"
#include "open_files.h"
#include "platform/pipe_io.h"
#include "temp_dir.h"

namespace qrv::platform {
namespace {

TEST(DescribeWaitStatus, CoversEveryKind) {
    struct Case {
        int wait_status;
        std::string_view text;
    };
    constexpr Case kCases[] = {{0, "exit code: 0"}, {1 << 8, "exit code: 1"}, {9, "signal: 9"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe_wait_status(c.wait_status), c.text);
    }
}

TEST(RunAndCapture, DrainsBothPipesAndReportsStatus) {
    // More than a pipe's buffer on both streams: a reader of one only would stall the child.
    auto out = run_and_capture({"/bin/sh", "-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->out.size(), 200000u);
    EXPECT_EQ(out->err.size(), 200000u);
    EXPECT_EQ(out->status.code(), 3);
    EXPECT_EQ(out->status.describe(), "exit code: 3");
}

TEST(SpawnOptions, PassedFilesAreTheVeryFilesWhateverTheirNamesBecome) {
    test::TempDir dir;
    const auto first = dir / "first.part";
    const auto second = dir / "second.part";
    UniqueFd a(::open(first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    UniqueFd b(::open(second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(a && b);
    // The first name now leads elsewhere: a writer by name would write there.
    test::write_text(dir / "victim.txt", "keep");
    std::filesystem::rename(first, dir / "moved.part");
    std::filesystem::create_symlink(dir / "victim.txt", first);
    SpawnOptions options;
    options.files = {a.get(), b.get()};
    auto out = run_and_capture({"/bin/sh", "-c", "echo one > " + passed_file_path(0) + "; echo two > " +
                                                     passed_file_path(1)},
                               options);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->status.success()) << out->err;
    EXPECT_EQ(test::read_text(dir / "moved.part"), "one\n");
    EXPECT_EQ(test::read_text(second), "two\n");
    EXPECT_EQ(test::read_text(dir / "victim.txt"), "keep");
}

TEST(RunAndCapture, StdinIsNullAndArgumentsAreNotShellParsed) {
    auto out = run_and_capture({"/bin/sh", "-c", "cat; printf '%s|' \"$@\"", "sh", "$HOME", "a b", "-x"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "$HOME|a b|-x|");  // cat read /dev/null: no input, no wait
}

TEST(RunAndCapture, SignalAndMissingProgram) {
    auto killed = run_and_capture({"/bin/sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->status.describe(), "signal: 9");
    auto missing = run_and_capture({"/no/such/program"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("os error 2"), std::string::npos);
}

TEST(RunAndCapture, CancelKillsTheChild) {
    test::TempDir dir;
    const auto pid_file = dir / "pid";
    // Names itself (under another name first, so the number appears whole), then runs far longer
    // than any wait here: only a kill ends it.
    const std::vector<std::string> argv = {
        "/bin/sh", "-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 600", pid_file.string()};
    CancelFlag cancel;
    std::atomic<bool> returned{false};
    Result<CapturedOutput> out = make_error(ErrorCode::Other, "not run");
    std::thread runner([&] {
        out = run_and_capture(argv, {}, &cancel);
        returned = true;
    });
    const auto named = test::wait_until([&] { return std::filesystem::exists(pid_file); },
                                        "the child wrote its process id to " + pid_file.string());
    const pid_t pid = named ? std::stoi(test::read_text(pid_file)) : 0;
    cancel.cancel();
    const auto ended = test::wait_until([&] { return returned.load(); }, "run_and_capture returned after the cancel");
    if (!ended && pid > 0) ::kill(pid, SIGKILL);  // so the runner can be joined
    runner.join();
    ASSERT_TRUE(named);
    ASSERT_TRUE(ended);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
    // Killed and reaped before the call returned: no such process, not even a zombie.
    ASSERT_GT(pid, 0);
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunAllAndCapture, RunsTogetherAndAnswersInListOrder) {
    test::TempDir dir;
    // Each command marks its start, then waits until three have started: commands run one after
    // another would each see only themselves (after a 30 s guard).
    const std::string wait_for_three =
        "touch \"$0/$1\"; i=0; while [ $(ls \"$0\" | wc -l) -lt 3 ] && [ $i -lt 3000 ]; do sleep 0.01; "
        "i=$((i+1)); done; echo \"$1 $(ls \"$0\" | wc -l)\"; exit $1";
    std::vector<std::vector<std::string>> commands;
    for (const char* id : {"0", "1", "2"}) commands.push_back({"/bin/sh", "-c", wait_for_three, dir.path().string(), id});
    commands.push_back({"/no/such/program"});
    const auto results = run_all_and_capture(commands, 3);
    ASSERT_EQ(results.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i]) << results[i].error().message;
        EXPECT_EQ(results[i]->out, std::to_string(i) + " 3\n");
        EXPECT_EQ(results[i]->status.code(), i);
    }
    ASSERT_FALSE(results[3]);
    EXPECT_NE(results[3].error().message.find("os error 2"), std::string::npos);
    EXPECT_TRUE(run_all_and_capture({}, 4).empty());
}

// A child's first output is seen while it still runs, and the drain keeps taking what follows.
TEST(OutputTail, TellsWhenTheFirstByteCame) {
    SpawnOptions options;
    options.in = Stdio::Pipe;
    auto child = ChildProcess::spawn({"/bin/sh", "-c", "read line; echo \"$line\"; head -c 200000 /dev/zero"}, options);
    ASSERT_TRUE(child) << child.error().message;
    OutputTail out(std::move(child->stdout_pipe()), 4);
    EXPECT_FALSE(out.has_output());
    const std::string line = "go\n";
    ASSERT_TRUE(write_all(child->stdin_pipe().get(), std::span(reinterpret_cast<const std::uint8_t*>(line.data()),
                                                                line.size())));
    ASSERT_TRUE(test::wait_until([&] { return out.has_output(); }, "the child's first line came through"));
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(out.finish(), std::string(4, '\0'));
    EXPECT_TRUE(out.has_output());
}

TEST(ChildProcess, DestructorKillsAndReaps) {
    pid_t pid;
    {
        auto child = ChildProcess::spawn({"/bin/sleep", "30"});
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped
}

TEST(SpawnDetached, RunsAndIsReaped) {
    test::TempDir dir;
    const auto marker = dir / "ran";
    ASSERT_TRUE(spawn_detached({"/bin/sh", "-c", "echo ok > \"$0\"", marker.string()}));
    EXPECT_TRUE(test::wait_until([&] { return test::read_text(marker) == "ok\n"; },
                                 "the detached shell wrote \"ok\" into " + marker.string()));
}

// Descriptors this process opened without close-on-exec (as libraries do: httplib's accepted
// connections) never reach a child; only standard input, output and error and the files passed
// on purpose do, the passed ones as 3, 4, ...
TEST(ChildProcess, StartsWithStdioAndThePassedFilesOnly) {
    test::TempDir dir;
    UniqueFd stray_socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    UniqueFd stray_file(::open((dir / "stray").c_str(), O_WRONLY | O_CREAT, 0600));
    UniqueFd passed(::open((dir / "passed").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(stray_socket && stray_file && passed);
    struct Case {
        const char* name;
        std::vector<int> files;
        std::vector<int> expected;
        std::map<int, std::string> passed_as;  // descriptor above standard error -> the file it is
    };
    const std::string passed_name = (dir / "passed").string(), stray_name = (dir / "stray").string();
    const Case cases[] = {
        {"nothing passed", {}, {0, 1, 2}, {}},
        {"one file passed", {passed.get()}, {0, 1, 2, 3}, {{3, passed_name}}},
        {"a stray passed on purpose", {passed.get(), stray_file.get()}, {0, 1, 2, 3, 4},
         {{3, passed_name}, {4, stray_name}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions options;
        options.files = c.files;
        const auto open = test::open_files_of_a_child(options);
        std::vector<int> numbers;
        for (const auto& [fd, target] : open) numbers.push_back(fd);
        EXPECT_EQ(numbers, c.expected) << test::describe_open_files(open);
        const std::map<int, std::string> passed_as(open.upper_bound(2), open.end());
        EXPECT_EQ(passed_as, c.passed_as);
    }
}

TEST(SpawnDetached, StartsWithNoDescriptorButStdio) {
    test::TempDir dir;
    UniqueFd stray_socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(stray_socket);
    const auto listing = dir / "fds";
    // The listing is written under another name first, so a complete one appears at once.
    ASSERT_TRUE(spawn_detached({"/bin/sh", "-c", "ls -l /proc/self/fd/ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                listing.string()}));
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(listing); },
                                 "the detached shell listed its descriptors in " + listing.string()));
    const std::string text = test::read_text(listing);
    ASSERT_NE(text.find(" 0 -> /dev/null"), std::string::npos) << text;
    EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
}

}  // namespace
}  // namespace qrv::platform

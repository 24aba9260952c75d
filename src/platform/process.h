#pragma once
// Child processes started from an argument vector, never through a shell. Standard input is
// /dev/null unless piped, so a child never reads the terminal; a child holds standard input,
// output and error and the files passed on purpose (SpawnOptions::files), nothing else of ours,
// whatever close-on-exec says; SIGPIPE is ignored in this process (a write to a dead child fails
// with EPIPE instead).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_flag.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace qrv::platform {

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
    // Extra "NAME=value" entries; a name given here replaces the inherited one.
    std::vector<std::string> env;
    // Own session: no terminal signals reach the child (for programs left running).
    bool new_session = false;
    // Open files the child gets as descriptors 3, 4, ... in this order, and the only ones above 2;
    // ours stay as they are.
    std::vector<int> files;
};

// The name under which a child opens the n-th of SpawnOptions::files again: the very file it was
// given, whatever has happened to its path since ("/proc/self/fd/{3 + n}").
[[nodiscard]] std::string passed_file_path(std::size_t index);

// How a child ended: "exit code N" or "signal: N".
struct ExitStatus {
    int wait_status = 0;
    [[nodiscard]] bool success() const noexcept;
    [[nodiscard]] std::optional<int> code() const noexcept;    // when it exited
    [[nodiscard]] std::optional<int> signal() const noexcept;  // when a signal killed it
    // The one wording of a child's end: "exit code: 1", "signal: 9".
    [[nodiscard]] std::string describe() const;
};
[[nodiscard]] std::string describe_wait_status(int wait_status);

class ChildProcess {
public:
    // Starts argv[0] (looked up on PATH when it has no "/"). Fails when it cannot be started,
    // with the OS error ("No such file or directory (os error 2)").
    [[nodiscard]] static Result<ChildProcess> spawn(const std::vector<std::string>& argv,
                                                    const SpawnOptions& options = {});
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child not yet waited for is killed and reaped.
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    // Our ends of the pipes asked for (invalid otherwise). Callers may take them over.
    UniqueFd& stdin_pipe() noexcept { return stdin_; }
    UniqueFd& stdout_pipe() noexcept { return stdout_; }
    UniqueFd& stderr_pipe() noexcept { return stderr_; }

    // Blocks until the child ends and reaps it. Safe to call again: gives the same status.
    [[nodiscard]] Result<ExitStatus> wait();
    // Reaps the child if it has ended; nothing while it runs.
    [[nodiscard]] std::optional<ExitStatus> try_wait();
    // SIGKILL; the child must still be waited for. No effect once reaped.
    void kill() noexcept;
    [[nodiscard]] bool is_reaped() const noexcept { return pid_ <= 0; }

private:
    ChildProcess() = default;
    void kill_and_reap() noexcept;

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    UniqueFd stdin_, stdout_, stderr_;
};

struct CapturedOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs to the end, draining stdout and stderr together so neither pipe can fill and stall the
// child. A set `cancel` flag or an elapsed `timeout` kills it and fails (Cancelled / Process).
[[nodiscard]] Result<CapturedOutput> run_and_capture(
    const std::vector<std::string>& argv, const SpawnOptions& options = {},
    const CancelFlag* cancel = nullptr,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// run_and_capture for each command, up to `at_once` of them running at the same time (at least
// one), started in list order; the results in list order.
[[nodiscard]] std::vector<Result<CapturedOutput>> run_all_and_capture(
    const std::vector<std::vector<std::string>>& commands, std::size_t at_once, const SpawnOptions& options = {});

// Starts a program that is left to run (a file manager, a browser); a background thread reaps it
// so it never lingers as a zombie. stdio all /dev/null, own session.
[[nodiscard]] Status spawn_detached(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env = {});

// Kills every child this process started and has not reaped (for exit and crash paths).
void kill_all_children() noexcept;

// The running program's file, and its folder ("." when it cannot be had).
[[nodiscard]] std::optional<std::filesystem::path> executable_path();
[[nodiscard]] std::filesystem::path executable_dir();

}  // namespace qrv::platform

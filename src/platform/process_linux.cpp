/*
 * Starts child processes with posix_spawn, waits for them and collects their output. A spawned pid
 * goes into a mutex-guarded set and leaves it when the child is reaped or detached;
 * kill_all_children walks that set. run_and_capture reads both output pipes until they close, then
 * polls for the exit; when it returns early, destroying the ChildProcess kills and reaps the
 * child. run_all_and_capture spreads a list of commands over several threads through a shared
 * counter, and spawn_detached hands its child to a thread that only waits for it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/file_io.h"
#include "base/side_thread.h"
#include "platform/process.h"

extern char** environ;

namespace qrv::platform {
namespace {

std::mutex g_children_mutex;
std::set<pid_t> g_children;

void track_child(pid_t pid) {
    std::lock_guard lock(g_children_mutex);
    g_children.insert(pid);
}
void untrack_child(pid_t pid) {
    std::lock_guard lock(g_children_mutex);
    g_children.erase(pid);
}

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Inherited entries are dropped by name before the extra ones are appended: with PATH=/bin
// inherited and PATH=/opt given, the child sees only PATH=/opt.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::set<std::string> overridden;
    for (const auto& e : extra) overridden.insert(name_of(e));
    for (char** p = environ; p && *p; ++p) {
        std::string entry(*p);
        if (!overridden.count(name_of(entry))) env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into `strings`, which must outlive it and stay unchanged. The null at the end
// is how exec finds the end of argv and of the environment.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Pipe {
    UniqueFd read, write;
};
Result<Pipe> make_pipe() {
    int fds[2];
    // Setting close-on-exec at creation leaves no gap in which another thread's exec could inherit
    // an end; a stray write end would hold back the reader's end of stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

// The exit code has a meaning only after a normal exit, so that is tested first; death by a signal
// is no success.
bool ExitStatus::success() const noexcept { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
std::optional<int> ExitStatus::code() const noexcept {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return std::nullopt;
}
std::optional<int> ExitStatus::signal() const noexcept {
    if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status);
    return std::nullopt;
}
std::string ExitStatus::describe() const { return describe_wait_status(wait_status); }

std::string describe_wait_status(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit code: " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return "signal: " + std::to_string(WTERMSIG(wait_status));
    return "wait status " + std::to_string(wait_status);
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) return make_error(ErrorCode::Invalid, "empty command");
    ignore_sigpipe_once();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Releases both spawn objects on every return below, the early ones included.
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* t;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(t);
        }
    } cleanup{&actions, &attr};

    ChildProcess child;
    // These must stay open until the spawn has duplicated them, and must close after it: while we
    // held a write end, our read end would never see the end of the stream.
    std::vector<UniqueFd> child_ends;  // closed in the parent after the spawn
    // Sets up one of the descriptors 0 to 2. For 0 the child reads and we write; for 1 and 2 it is
    // the other way round.
    auto wire = [&](int target, Stdio mode, UniqueFd& ours) -> Status {
        if (mode == Stdio::Inherit) return {};
        if (mode == Stdio::Null) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            return {};
        }
        auto pipe = make_pipe();
        if (!pipe) return pipe.error();
        UniqueFd& theirs = target == 0 ? pipe->read : pipe->write;
        ours = std::move(target == 0 ? pipe->write : pipe->read);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), target);  // dup2 clears CLOEXEC
        child_ends.push_back(std::move(theirs));
        return {};
    };
    if (auto s = wire(0, options.in, child.stdin_); !s) return s.error();
    if (auto s = wire(1, options.out, child.stdout_); !s) return s.error();
    if (auto s = wire(2, options.err, child.stderr_); !s) return s.error();
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        // A copy above every target number, so no dup2 below lands on a source not yet copied.
        UniqueFd copy(::fcntl(options.files[i], F_DUPFD_CLOEXEC, 3 + static_cast<int>(options.files.size())));
        if (!copy) return errno_error(errno);
        // With two files the copies get numbers from 5 up and land on 3 and 4. The actions run in
        // the order added, so a pipe end that happens to be 3 or 4 has already been duplicated to
        // its standard stream when it is overwritten.
        posix_spawn_file_actions_adddup2(&actions, copy.get(), 3 + static_cast<int>(i));
        child_ends.push_back(std::move(copy));
    }
    // Descriptors that libraries open without close-on-exec (httplib's accepted connections) stay
    // here: a child gets its standard streams and the files passed, nothing else.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(options.files.size()));

    // The child starts with default signal handling and an empty mask, whatever this process set.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, and this process ignores SIGPIPE; without the
    // reset a child writing to a closed pipe would get EPIPE instead of being ended.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    // The pointer arrays need writable strings that live until the spawn call returns, hence the
    // local copies.
    std::vector<std::string> args = argv;
    auto arg_ptrs = c_strings(args);
    std::vector<std::string> env = merged_environment(options.env);
    auto env_ptrs = c_strings(env);

    pid_t pid = -1;
    const bool has_slash = argv[0].find('/') != std::string::npos;
    const int rc = has_slash ? ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data())
                             : ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
    // The posix_spawn functions return the error number themselves, so it is `rc` that is
    // converted, not errno.
    if (rc != 0) return errno_error(rc);
    child.pid_ = pid;
    track_child(pid);
    return child;
}

// The source is left with pid -1, so its destructor does not kill the child that now belongs here.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(std::move(o.status_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The child held so far has to be ended first; once its pid is overwritten, nothing here
        // could reap it.
        kill_and_reap();
        pid_ = std::exchange(o.pid_, -1);
        status_ = std::move(o.status_);
        stdin_ = std::move(o.stdin_);
        stdout_ = std::move(o.stdout_);
        stderr_ = std::move(o.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

void ChildProcess::kill_and_reap() noexcept {
    stdin_.reset();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
}

Result<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return make_error(ErrorCode::Process, "no child process");
    int ws = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &ws, 0);
        if (r == pid_) break;
        // A signal handled in this process can interrupt the wait while the child still runs, so
        // it is simply resumed.
        if (r < 0 && errno == EINTR) continue;
        return errno_error(errno);
    }
    untrack_child(pid_);
    // After reaping, the system may give the pid to an unrelated process. Dropping it makes kill()
    // do nothing, and later calls answer from `status_`.
    pid_ = -1;
    status_ = ExitStatus{ws};
    return *status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int ws = 0;
    // WNOHANG returns 0 at once while the child runs, which differs from the pid and so gives
    // nothing.
    if (::waitpid(pid_, &ws, WNOHANG) != pid_) return std::nullopt;
    untrack_child(pid_);
    pid_ = -1;
    status_ = ExitStatus{ws};
    return status_;
}

void ChildProcess::kill() noexcept {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<CapturedOutput> run_and_capture(const std::vector<std::string>& argv, const SpawnOptions& options,
                                       const CancelFlag* cancel, std::optional<std::chrono::milliseconds> timeout) {
    SpawnOptions opts = options;
    // Both outputs become pipes whatever the caller chose, since the loop below reads them.
    opts.out = Stdio::Pipe;
    opts.err = Stdio::Pipe;
    auto child = ChildProcess::spawn(argv, opts);
    if (!child) return child.error();
    // When input was piped, closing our end now gives the child end of input instead of a wait for
    // data that never comes.
    child->stdin_pipe().reset();

    CapturedOutput result;
    // Without a timeout the deadline is the largest time point, so the same comparison serves both
    // cases.
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    UniqueFd* fds[2] = {&child->stdout_pipe(), &child->stderr_pipe()};
    std::string* sinks[2] = {&result.out, &result.err};
    char buffer[65536];
    while (*fds[0] || *fds[1]) {
        if (cancel && cancel->is_cancelled()) return cancelled_error();
        if (std::chrono::steady_clock::now() >= deadline) {
            return make_error(ErrorCode::Process, "timed out waiting for " + argv[0]);
        }
        pollfd pfds[2];
        int count = 0;
        // Maps a poll slot back to its stream: once stdout is closed, slot 0 holds stderr and
        // which[0] is 1.
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (*fds[i]) {
                pfds[count] = {fds[i]->get(), POLLIN, 0};
                which[count++] = i;
            }
        }
        // The 100 ms bound brings the loop back to the cancel and deadline checks even when the
        // child writes nothing.
        const int ready = ::poll(pfds, static_cast<nfds_t>(count), 100);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        for (int k = 0; k < count; ++k) {
            // A hang-up without data counts as well: the read returns 0 and closes the pipe, where
            // skipping it would make poll return at once again and again.
            if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(pfds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[which[k]]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of stream or a real error closes this pipe, which takes it out of the next
                // poll; an interrupted read is tried again.
                fds[which[k]]->reset();
            }
        }
    }
    // Both pipes closed: the child is ending; a cancel or deadline still applies while it lingers.
    for (;;) {
        if (auto status = child->try_wait()) {
            result.status = *status;
            return result;
        }
        if (cancel && cancel->is_cancelled()) return cancelled_error();
        if (std::chrono::steady_clock::now() >= deadline) {
            return make_error(ErrorCode::Process, "timed out waiting for " + argv[0]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string passed_file_path(std::size_t index) { return "/proc/self/fd/" + std::to_string(3 + index); }

std::vector<Result<CapturedOutput>> run_all_and_capture(const std::vector<std::vector<std::string>>& commands,
                                                       std::size_t at_once, const SpawnOptions& options) {
    // One slot for each command, made before the threads start: runners write to different
    // elements of a vector that never grows, so they need no lock.
    std::vector<Result<CapturedOutput>> results(commands.size(), make_error(ErrorCode::Other, "not run"));
    std::atomic<std::size_t> next{0};
    auto runner = [&] {
        // The atomic increment hands out each index once, in list order, and a runner stops at its
        // first index past the end. A failed command fills its own slot and the rest still run.
        for (std::size_t i = next++; i < commands.size(); i = next++) results[i] = run_and_capture(commands[i], options);
    };
    {
        // The threads are joined where this scope closes, so the results are complete before they
        // are returned.
        std::vector<std::jthread> runners;
        // A limit of 0 counts as 1, and there are no more runners than commands: a limit of 8 with
        // 3 commands gives 3, two new threads and the calling one.
        const std::size_t count = std::min(std::max<std::size_t>(at_once, 1), commands.size());
        for (std::size_t k = 1; k < count; ++k) runners.push_back(start_side_thread(runner));
        runner();
    }
    return results;
}

Status spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    SpawnOptions options;
    options.in = options.out = options.err = Stdio::Null;
    options.env = env;
    options.new_session = true;
    auto child = ChildProcess::spawn(argv, options);
    if (!child) return child.error();
    const pid_t pid = child->pid();
    // Left to run: the reaper owns it from here; it is not killed at exit.
    untrack_child(pid);
    // Moving the child into the thread leaves pid -1 behind, so the end of this function does not
    // kill the program just started.
    std::thread([c = std::move(*child)]() mutable noexcept { (void)c.wait(); }).detach();
    return {};
}

void kill_all_children() noexcept {
    std::lock_guard lock(g_children_mutex);
    // Only signals are sent here; the set stays as it is, and reaping is left to the owners'
    // wait() or try_wait().
    for (pid_t pid : g_children) ::kill(pid, SIGKILL);
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    // The kernel keeps this link for the running program, so the answer does not depend on argv[0]
    // or the current folder.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

std::filesystem::path executable_dir() {
    auto path = executable_path();
    if (!path || !path->has_parent_path()) return ".";
    return path->parent_path();
}

}  // namespace qrv::platform

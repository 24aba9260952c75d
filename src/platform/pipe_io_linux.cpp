/*
 * Moves bytes over pipes with blocking calls, and drains one pipe on a background thread that
 * keeps a bounded tail of what it read. A second, private pipe lets the owner wake that thread and
 * tell it to stop. The kept text has no lock: the owner reads it only after joining the thread,
 * while the received flag is atomic because it may be asked for during the drain.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/file_io.h"
#include "platform/pipe_io.h"

namespace qrv::platform {

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return errno_error(errno);
        }
    }
    return filled;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    return qrv::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void widen_pipe(int fd, std::size_t bytes) noexcept {
    // Unprivileged processes may go up to /proc/sys/fs/pipe-max-size (1 MiB by default).
    for (std::size_t size = bytes; size >= 65536; size /= 2) {
        // A refused size is halved and tried again, so 4 MiB under a 1 MiB limit succeeds on the
        // third try; a request below 65536 does nothing.
        if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0) return;
    }
}

struct OutputTail::State {
    UniqueFd fd;
    UniqueFd wake_read, wake_write;  // a byte here tells the drain to take what is left and stop
    std::size_t keep = 0;
    std::string kept;
    std::thread thread;
    bool finished = false;
    std::atomic<bool> received{false};

    void append(const char* data, std::size_t size) {
        kept.append(data, size);
        // Waiting for twice `keep` avoids moving the text on every read: with 8192, it may grow to
        // 16384 before a cut.
        if (kept.size() > keep * 2) trim();
    }
    // Keeps the last `keep` bytes, starting at a line when the cut falls inside one.
    void trim() {
        if (kept.size() <= keep) return;
        kept.erase(0, kept.size() - keep);
        const auto newline = kept.find('\n');
        // A tail without a newline, or with its only newline at the very end, stays whole, so one
        // long line does not vanish.
        if (newline != std::string::npos && newline + 1 < kept.size()) kept.erase(0, newline + 1);
    }

    void run() noexcept {
        char buffer[4096];
        bool stopping = false;
        for (;;) {
            pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            // Once stopping, only what is already in the pipe is taken.
            const nfds_t count = (stopping || !wake_read) ? 1 : 2;
            // With a timeout of 0 an empty pipe gives 0 and ends the loop, even if another process
            // still holds the write end.
            const int ready = ::poll(fds, count, stopping ? 0 : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (ready == 0) break;
            if (count == 2 && fds[1].revents) stopping = true;
            // A hang-up without POLLIN must be read too: read() then returns 0 and the loop ends.
            if (fds[0].revents) {
                const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n > 0) {
                    received.store(true);
                    append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    break;
                }
            }
        }
        trim();
    }
};

OutputTail::OutputTail(UniqueFd fd, std::size_t keep_bytes) : state_(std::make_unique<State>()) {
    state_->fd = std::move(fd);
    state_->keep = keep_bytes;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        state_->wake_read.reset(fds[0]);
        state_->wake_write.reset(fds[1]);
    }
    // Started last, because the thread uses the descriptors and `keep` without a lock.
    if (state_->fd) state_->thread = std::thread([s = state_.get()] { s->run(); });
}

OutputTail::~OutputTail() { (void)finish(); }

std::string OutputTail::finish() {
    if (!state_->finished) {
        state_->finished = true;
        if (state_->wake_write) {
            const char byte = 1;
            (void)!::write(state_->wake_write.get(), &byte, 1);
        }
        // Joining first means that no read is in progress when `fd` is closed, and that `kept` no
        // longer changes.
        if (state_->thread.joinable()) state_->thread.join();
        state_->fd.reset();
    }
    return state_->kept;
}

bool OutputTail::has_output() const noexcept { return state_->received.load(); }

}  // namespace qrv::platform

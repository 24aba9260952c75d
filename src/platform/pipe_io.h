#pragma once
// Blocking reads and writes on a child's pipes, and a drain for its error output that keeps the
// last part of it, so a child never stalls on a full pipe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace qrv::platform {

// Reads until `buffer` is full or the pipe ends, retrying interrupted reads. Gives the number of
// bytes read: less than the buffer's size only at the end of the stream. Fails with the OS error.
[[nodiscard]] Result<std::size_t> read_full(int fd, std::span<std::uint8_t> buffer);

// Writes every byte, continuing after partial writes and retrying interrupted ones. A reader that
// has gone fails with EPIPE's OS error (SIGPIPE is ignored by ChildProcess).
[[nodiscard]] Status write_all(int fd, std::span<const std::uint8_t> bytes);

// Asks for a pipe buffer of about `bytes` so large frames cross in fewer wake-ups. Best effort:
// a refusal (a limit, not a pipe) changes nothing.
void widen_pipe(int fd, std::size_t bytes) noexcept;

// Reads a pipe to its end on its own thread, keeping the last `keep_bytes`. The destructor stops
// and joins the thread.
class OutputTail {
public:
    explicit OutputTail(UniqueFd fd, std::size_t keep_bytes = 8192);
    ~OutputTail();
    OutputTail(const OutputTail&) = delete;
    OutputTail& operator=(const OutputTail&) = delete;

    // Waits for the end of the pipe and gives what was kept. Call once the child has been reaped:
    // bytes already written are then taken, and a pipe that some grandchild still holds open is
    // not waited for. Safe to call again (gives the same text).
    [[nodiscard]] std::string finish();

    // True once any byte has come through the pipe. Thread-safe.
    [[nodiscard]] bool has_output() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qrv::platform

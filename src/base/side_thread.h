#pragma once
// Work handed to a thread of its own while the caller goes on, for the few places that overlap two
// short waits (child processes starting, probes answering).

#include <system_error>
#include <thread>
#include <utility>

namespace qrv {

// Starts `work` on a new thread, joined when the returned handle is joined or dropped. When no
// thread can be had, runs `work` at once on the calling thread and returns an empty handle.
template <typename Work>
[[nodiscard]] std::jthread start_side_thread(Work&& work) {
    try {
        return std::jthread(std::forward<Work>(work));
    } catch (const std::system_error&) {
        work();
        return {};
    }
}

}  // namespace qrv

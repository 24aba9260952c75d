#pragma once
// The blocking pool of async commands: a task waits for a free thread; a new thread is started
// while every thread is busy, up to a limit (long jobs, sign-in waits and downloads must not
// starve short commands). Threads are named "qrv-worker".

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qrv::shell {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 32);
    // Stops taking tasks, runs none of the queued ones and joins every thread.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`; any thread may call. A task must not throw (the dispatcher wraps bodies).
    void post(std::function<void()> task);
    // Waits until no task runs or is queued, or until `timeout_ms` passed. True when idle.
    [[nodiscard]] bool wait_idle(int timeout_ms);

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t max_threads_;
    std::size_t idle_threads_ = 0;
    std::size_t running_ = 0;
    std::vector<std::jthread> threads_;
};

}  // namespace qrv::shell

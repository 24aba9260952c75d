/*
 * Runs queued tasks on threads started on demand and kept until destruction, with one mutex
 * guarding the queue and counters but released while a task runs.
 */
#include "shell/worker_pool.h"

#include <chrono>

#include "platform/thread_name.h"

namespace qrv::shell {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        for (auto& t : threads_) t.request_stop();
    }
    wake_.notify_all();
    // Joins outside the lock, since run must retake the mutex before it can return.
    threads_.clear();  // joins
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // A notified thread counts as idle until it wakes, so the whole queue is compared: 1 idle
        // thread and 2 queued tasks start another.
        if (idle_threads_ < queue_.size() && threads_.size() < max_threads_) {
            threads_.emplace_back([this](std::stop_token stop) { run(stop); });
        }
    }
    wake_.notify_one();
}

bool WorkerPool::wait_idle(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::run(std::stop_token stop) {
    platform::set_current_thread_name("qrv-worker");
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_threads_;
        const bool has_task = wake_.wait(lock, stop, [this] { return !queue_.empty(); });
        --idle_threads_;
        if (!has_task) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        // Destroys the captures while unlocked and still counted as running, so wait_idle cannot
        // report idle before they are gone.
        task = nullptr;
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace qrv::shell

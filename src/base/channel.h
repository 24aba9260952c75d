#pragma once
// A bounded multi-producer, multi-consumer channel. `send` blocks while full; closing wakes
// everyone: receivers drain what is left, then get nothing ("finish and return").

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>


namespace qrv {

enum class TrySend { Sent, Full, Closed };

template <typename T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Blocks while full. False when the channel is closed (the item is dropped).
    bool send(T item) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    // Never blocks.
    TrySend try_send(T item) {
        std::lock_guard lock(mutex_);
        if (closed_) return TrySend::Closed;
        if (items_.size() >= capacity_) return TrySend::Full;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return TrySend::Sent;
    }

    // As send, but waits at most `timeout` for room: Full when the time ran out first.
    template <typename Rep, typename Period>
    TrySend send_for(T item, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!not_full_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; })) {
            return TrySend::Full;
        }
        if (closed_) return TrySend::Closed;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return TrySend::Sent;
    }

    // Blocks until an item arrives; nothing once closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return pop_locked();
    }

    // As recv, but gives nothing when the time runs out first.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        not_empty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
        return pop_locked();
    }

    // Never blocks.
    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    // Further sends fail; items already queued can still be received.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_full_.notify_all();
        not_empty_.notify_all();
    }

    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

private:
    std::optional<T> pop_locked() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace qrv

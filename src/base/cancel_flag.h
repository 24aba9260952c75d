#pragma once
// The shared stop flag of a job: created false, set once, never cleared. Copies share one flag.

#include <atomic>
#include <memory>

namespace qrv {

class CancelFlag {
public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    // Sets the flag; every copy sees it. Thread-safe, never blocks.
    void cancel() const noexcept { flag_->store(true, std::memory_order_relaxed); }
    // A plain atomic load; callers poll it between units of work.
    [[nodiscard]] bool is_cancelled() const noexcept { return flag_->load(std::memory_order_relaxed); }
    // True when both handles share one flag.
    [[nodiscard]] bool same_as(const CancelFlag& other) const noexcept { return flag_ == other.flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace qrv

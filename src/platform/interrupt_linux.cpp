#include "platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace qrv::platform {
namespace {

// The handler may only touch lock-free atomics; the flag outlives the handler (never freed).
std::atomic<const CancelFlag*> g_flag{nullptr};

extern "C" void on_interrupt(int) {
    if (const CancelFlag* flag = g_flag.load()) flag->cancel();
}

}  // namespace

void cancel_on_interrupt(const CancelFlag& flag) noexcept {
    static_assert(std::atomic<bool>::is_always_lock_free);
    g_flag.store(new CancelFlag(flag));  // kept for the life of the process
    struct sigaction action{};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace qrv::platform

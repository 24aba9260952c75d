#include "desktop/main_thread.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "base/log.h"

namespace qrv::desktop {
namespace {

std::atomic<GThread*> g_main_thread{nullptr};

void run_guarded(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        log::error(std::string("main loop task: ") + e.what());
    } catch (...) {
        log::error("main loop task: unknown failure");
    }
}

gboolean run_queued(gpointer data) noexcept {
    run_guarded(*static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() noexcept { g_main_thread.store(g_thread_self()); }

bool on_main_thread() noexcept { return g_main_thread.load() == g_thread_self(); }

void run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        run_guarded(task);
        return;
    }
    // Not g_main_context_invoke: whenever the main thread does not hold the main context (before
    // gtk_main and during the exit clean-up) it runs the function right here, on the calling thread.
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, owned.release(),
                    [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qrv::desktop

#pragma once
// The main thread: the one that called gtk_init and runs the event loop. GTK and WebKit objects, and
// the script values, replies and script context behind the bridge, are made, used and released there
// only; other threads hand it plain data through run_on_main.

#include <functional>

namespace qrv::desktop {

// Marks the calling thread as the main thread. Call once, from the thread that calls gtk_init,
// before another thread may call run_on_main.
void mark_main_thread() noexcept;

// True on the thread marked by mark_main_thread.
[[nodiscard]] bool on_main_thread() noexcept;

// Runs `task` on the main thread: at once when called there, else queued on the default main
// context, to run in call order by the loop's next iterations (never, when the loop does not run
// again; the task is then never destroyed either). Never runs `task` on the calling thread otherwise,
// also while the main thread is outside the loop (start-up, the exit clean-up). A task that throws
// is logged. Any thread.
void run_on_main(std::function<void()> task);

}  // namespace qrv::desktop

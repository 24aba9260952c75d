#pragma once
// Native stack traces and a last-words file for fatal signals. The signal handler does only
// async-signal-safe work: everything it writes except the signal number, the time and the
// frames is prepared when it is installed.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::platform {

struct FatalSignalFile {
    std::string tmp_path;    // written first (created or truncated, mode 0600)
    std::string final_path;  // the complete file is renamed to this
    std::string header;      // bytes written first
    const std::atomic<bool>* enabled = nullptr;  // nothing is written while false
    std::atomic<bool>* busy = nullptr;           // set by exchange while a report is written
    const std::atomic<bool>* done = nullptr;     // a report of this process exists already
};

// Installs handlers for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL (on an alternate stack for
// the calling thread). On a signal the file gets: header, "signal N\n", "ts_ms T\n", "frames\n",
// then one backtrace line per frame ("module(symbol+0xoff) [0xaddr]"); then the previous
// disposition is restored and the signal raised again. Once per process: false on a second call.
bool install_fatal_signal_file(FatalSignalFile file);

// The calling thread's backtrace in the same line form, innermost (the caller) first. Not
// signal-safe.
[[nodiscard]] std::vector<std::string> current_backtrace_lines();

// The demangled function named by such a line ("qrv::x::f(int)"), or empty when none.
[[nodiscard]] std::string backtrace_line_function(std::string_view line);

// "SIGSEGV", ... or "signal N".
[[nodiscard]] std::string signal_name(int signal_number);

}  // namespace qrv::platform

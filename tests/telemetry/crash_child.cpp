// A tiny program that installs the crash hooks and then crashes the way it is told:
//   qrv_telemetry_crash_child DATA_DIR throw|throw-path|segv|abort|locked-throw|convert on|off
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "telemetry/crash_report.h"
#include "telemetry/handle.h"
#include "telemetry/telemetry.h"

namespace qrv::crash_child {

[[gnu::noinline]] void open_project(int depth) {
    if (depth > 0) {
        open_project(depth - 1);
        asm volatile("");  // keeps the frame (no tail call)
        return;
    }
    throw std::runtime_error("called `Result::unwrap()` on an `Err` value: No such file or directory (os error 2)");
}

[[gnu::noinline]] void import_video(const char* home) {
    throw std::runtime_error(std::string("cannot open ") + home +
                             "/Videos/holiday clip.mp4 for alice@example.com (token abcdef0123456789abcdef01)");
}

[[gnu::noinline]] void write_through(volatile int* target) {
    *target = 42;
    asm volatile("");
}

[[gnu::noinline]] void give_up() {
    std::abort();
}

}  // namespace qrv::crash_child

// Under AddressSanitizer: this program crashes on purpose to test our own fatal-signal handler,
// which hands the signal on to the previous handler; that must be the default action (death by
// the signal, as the tests check), not the sanitizer's report and exit(1).
extern "C" [[gnu::used]] const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATA_DIR MODE on|off\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[2], "convert") == 0) {
        // What the worker does at the next start: raw signal files become JSON reports.
        qrv::telemetry::convert_native_crash_files(argv[1]);
        return 0;
    }
    qrv::telemetry::WorkerOptions options;
    options.start_worker = false;
    const bool share = std::strcmp(argv[3], "on") == 0;
    qrv::telemetry::init_telemetry_with(argv[1], "1.2.3", share, qrv::telemetry::TelemetryConfig{}, options);
    qrv::telemetry::telemetry()->identify("user_42");
    qrv::telemetry::telemetry()->set_locale("de");
    const std::string mode = argv[2];
    if (mode == "throw") qrv::crash_child::open_project(2);
    if (mode == "throw-path") qrv::crash_child::import_video(std::getenv("HOME"));
    if (mode == "segv") qrv::crash_child::write_through(static_cast<volatile int*>(nullptr));
    if (mode == "abort") qrv::crash_child::give_up();
    if (mode == "locked-throw") {
        std::lock_guard lock(qrv::telemetry::telemetry()->shared()->mutex);
        qrv::crash_child::open_project(0);
    }
    return 3;
}

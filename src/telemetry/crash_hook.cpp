/*
 * Prepares the process to leave a crash report when it dies. install_crash_hooks hands the signal
 * side its paths and header ready-made, then replaces the terminate handler. on_terminate turns
 * the exception in flight and the current stack into a report through write_crash_report. Both
 * routes are given the same busy and done flags.
 */
#include "telemetry/crash_hook.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "platform/fatal_signals.h"
#include "telemetry/crash_report.h"
#include "telemetry/exception_report.h"
#include "telemetry/handle.h"
#include "telemetry/telemetry.h"

namespace qrv::telemetry {
namespace {

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_hooks_installed{false};

std::string demangle(const char* name) {
    int status = 0;
    // The demangler allocates with malloc, hence free as the deleter; on failure the raw name is
    // returned.
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The crash payload as text: "type: what()" for an exception, else "panic".
std::string current_exception_message() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "panic";
    try {
        // Rethrown to reach what() and the dynamic type; an exception not derived from
        // std::exception ends as "panic".
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type ? demangle(type->name()) + ": " : std::string()) + e.what();
    } catch (...) {
    }
    return "panic";
}

// Nothing thrown while reporting may escape, or the previous handler would not be reached; abort
// follows in case that handler is null or returns.
void on_terminate() {
    try {
        if (Telemetry* handle = telemetry()) {
            const std::string message = current_exception_message();
            const std::string text = render_backtrace(platform::current_backtrace_lines());
            (void)write_crash_report(*handle->shared(), err_value_code(message), parse_backtrace(text, "", 0, 0));
        }
    } catch (...) {
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

}  // namespace

void install_crash_hooks(Telemetry& handle) {
    if (g_hooks_installed.exchange(true)) return;
    TelemetryShared& shared = *handle.shared();
    // One uuid names the raw file and stands in its header, so the converted report keeps the same
    // name.
    const std::string uuid = uuid_v4_text();
    const auto base = shared.data_dir / ("telemetry-crash-" + uuid);
    platform::FatalSignalFile file;
    file.tmp_path = base.string() + ".native.tmp";
    file.final_path = base.string() + ".native";
    file.header = native_crash_header(uuid, shared.install_id);
    file.enabled = shared.enabled.get();
    file.busy = &crash_busy_flag();
    file.done = &crash_done_flag();
    (void)platform::install_fatal_signal_file(std::move(file));
    g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace qrv::telemetry

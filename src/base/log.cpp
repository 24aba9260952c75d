/*
 * Sends diagnostics to stderr through one write function, so that a single mutex covers prefix,
 * text and line break as one unit. check_failed takes the same path before it aborts.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/result.h"

namespace qrv::log {
namespace {
std::mutex& stderr_mutex() {
    // Created on first use, so logging works even from initialisers of static objects in other
    // source files.
    static std::mutex m;
    return m;
}
void write(std::string_view prefix, std::string_view text, bool line_break = true) noexcept {
    std::lock_guard lock(stderr_mutex());
    std::fwrite(prefix.data(), 1, prefix.size(), stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (line_break) std::fputc('\n', stderr);
    std::fflush(stderr);
}
}  // namespace

void info(std::string_view text) noexcept { write("qrv: ", text); }
void warn(std::string_view text) noexcept { write("qrv: warning: ", text); }
void error(std::string_view text) noexcept { write("qrv: error: ", text); }
void line(std::string_view text) noexcept { write("", text); }
void raw(std::string_view text) noexcept { write("", text, false); }

}  // namespace qrv::log

namespace qrv {
void check_failed(const char* expr, const char* file, int line) noexcept {
    log::error(std::string("check failed: ") + expr + " at " + file + ":" + std::to_string(line));
    std::abort();
}
}  // namespace qrv

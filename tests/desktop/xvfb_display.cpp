/*
 * Gives the process an X display. A non-empty DISPLAY is used as it is; otherwise Xvfb is started,
 * its display number is read from its stdout and exported as DISPLAY. Later calls then find the
 * variable set and return at once. It has to run before GTK is initialised, which reads the
 * environment.
 */
#include "xvfb_display.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/process.h"

namespace qrv::test {

bool ensure_display() {
    static std::unique_ptr<platform::ChildProcess> server;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return true;
    platform::SpawnOptions options;
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1600x1000x24"}, options);
    if (!child) return false;
    // Xvfb writes the display number it took, then a line break, once it accepts clients. On a machine
    // shared with builds and other displays that can take far longer than on an idle one.
    constexpr auto kPatience = std::chrono::minutes(2);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string number;
    const int fd = child->stdout_pipe().get();
    // Reads one byte at a time up to the line break, so "99\n" is complete only with its last
    // character and a partial number is never used.
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        // An interrupted poll is retried with the time left recomputed, so signals do not extend
        // the deadline.
        if (ready < 0 && errno == EINTR) continue;
        char c = 0;
        if (ready <= 0 || ::read(fd, &c, 1) != 1) {
            std::fprintf(stderr, "Xvfb did not name its display within %lld s (read so far: \"%s\")\n",
                         static_cast<long long>(kPatience.count() * 60), number.c_str());
            return false;
        }
        number += c;
    }
    number.pop_back();
    // The static owner keeps the server past this call, until the process exits.
    server = std::make_unique<platform::ChildProcess>(std::move(*child));
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}

}  // namespace qrv::test

#include "xvfb_display.h"

#include <poll.h>
#include <unistd.h>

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
    // Xvfb writes the display number it took, then a line break, once it accepts clients.
    std::string number;
    const int fd = child->stdout_pipe().get();
    while (number.empty() || number.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return false;
        number += c;
    }
    number.pop_back();
    server = std::make_unique<platform::ChildProcess>(std::move(*child));
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}

}  // namespace qrv::test

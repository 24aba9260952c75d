#include "fake_desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "bounded_wait.h"

namespace qrv::test {

FakeDesktop::FakeDesktop(bool file_manager_answers)
    : path_("PATH", (temp_.path().string() + ":" + std::getenv("PATH")).c_str()),
      log_var_("QRV_FAKE_DESKTOP_LOG", (temp_ / "calls.log").c_str()) {
    for (const char* name : {"xdg-open", "gdbus", "dbus-send"}) {
        const bool fails = !file_manager_answers && std::string(name) != "xdg-open";
        const auto script = temp_ / name;
        write_text(script, std::string("#!/bin/sh\nline=") + name +
                               "\nfor a in \"$@\"; do line=\"$line\t$a\"; done\n"
                               "printf '%s\\n' \"$line\" >> \"$QRV_FAKE_DESKTOP_LOG\"\nexit " +
                               (fails ? "1" : "0") + "\n");
        ::chmod(script.c_str(), 0755);
    }
}

std::vector<std::string> FakeDesktop::calls_so_far() const {
    std::vector<std::string> lines;
    const std::string text = read_text(temp_ / "calls.log");
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> FakeDesktop::calls(std::size_t count) const {
    std::vector<std::string> lines;
    EXPECT_TRUE(wait_until(
        [&] {
            lines = calls_so_far();
            return lines.size() >= count;
        },
        std::to_string(count) + " desktop calls were logged"));
    return lines;
}

}  // namespace qrv::test

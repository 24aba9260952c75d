/*
 * Writes small shell scripts into a temporary folder, puts that folder first on PATH and names a
 * log file in the environment. Programs started later find the scripts by name, and the tests read
 * the log back as lines.
 */
#include "fake_desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/text_lines.h"
#include "bounded_wait.h"

namespace qrv::test {

// `temp_` is declared before the two variables, so its folder exists when their values are built
// and outlives them.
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
    // A line still being written (no "\n" yet) is not a call yet.
    std::string text = read_text(temp_ / "calls.log");
    // Without a newline rfind gives npos, and npos + 1 wraps to 0, which erases everything. "a\nb"
    // keeps "a\n".
    text.erase(text.rfind('\n') + 1);
    std::vector<std::string> lines;
    for (const std::string_view line : split_lines(text)) lines.emplace_back(line);
    return lines;
}

std::vector<std::string> FakeDesktop::calls(std::size_t count) const {
    std::vector<std::string> lines;
    // A timeout is recorded as a failure, and the lines logged so far are still returned.
    EXPECT_TRUE(wait_until(
        [&] {
            lines = calls_so_far();
            return lines.size() >= count;
        },
        std::to_string(count) + " desktop calls were logged"));
    return lines;
}

}  // namespace qrv::test

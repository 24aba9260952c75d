#pragma once
// Stand-in desktop programs (xdg-open, gdbus, dbus-send) first on PATH for the scope: each call
// appends one line "name<TAB>arg<TAB>arg..." to a log (one write, so concurrent calls never
// interleave) and exits 0, or, for the two D-Bus programs without a file manager, 1.

#include <cstddef>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace qrv::test {

class FakeDesktop {
public:
    // `file_manager_answers` false: gdbus and dbus-send fail, as with no file manager on the bus.
    explicit FakeDesktop(bool file_manager_answers = true);
    // Waits (bounded) until `count` calls were logged, then returns every logged line.
    [[nodiscard]] std::vector<std::string> calls(std::size_t count) const;
    // Every line logged so far, without waiting.
    [[nodiscard]] std::vector<std::string> calls_so_far() const;

private:
    TempDir temp_{"qrv-fake-desktop"};
    ScopedEnv path_;
    ScopedEnv log_var_;
};

}  // namespace qrv::test

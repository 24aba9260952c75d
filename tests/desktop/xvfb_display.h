#pragma once
// GTK tests need an X display: the one in DISPLAY, else a private Xvfb started once for this
// test process and ended with it.

namespace qrv::test {

// True when a display is set or one could be started.
[[nodiscard]] bool ensure_display();

}  // namespace qrv::test

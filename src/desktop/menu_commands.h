#pragma once
// The program's native menu and the commands that need the running program: language_get,
// language_apply, menu_set_render_label (the menu) and updates_install (its progress channel and
// the restart). Main thread.

#include <memory>

namespace qrv::desktop {

class DesktopApp;
class NativeMenu;

// The menu of window "main", wired to on_menu_event, WebKit's editing commands and quit.
// Not yet built: call install_menu.
[[nodiscard]] std::unique_ptr<NativeMenu> make_native_menu(DesktopApp& app);

// Sets the bodies of the four commands above in app.commands().
void register_menu_commands(DesktopApp& app);

}  // namespace qrv::desktop

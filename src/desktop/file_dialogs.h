#pragma once
// The file dialog commands: pick_videos, pick_video, pick_folder and pick_save_path. Each shows a
// GtkFileChooserNative from the main thread and replies from its "response" signal, so neither the
// window nor a worker ever waits for the user. A cancel (or a dialog that cannot be shown) replies
// null; a chosen path is sent as text with invalid UTF-8 replaced. Filters match extensions in
// any letter case; the save dialog asks before overwriting.

#include <functional>
#include <string>
#include <string_view>

namespace qrv::shell {
class CommandTable;
}
typedef struct _GtkWindow GtkWindow;

namespace qrv::desktop {

// Registers the four commands as deferred bodies. `parent` gives the window that the owned
// dialogs (all but pick_video) are modal to, or null; it is called on the main thread per call.
void register_file_dialogs(shell::CommandTable& table, std::function<GtkWindow*()> parent);

// A glob matching "*.ext" in any letter case ("mp4" -> "*.[mM][pP]4"). Pure.
[[nodiscard]] std::string any_case_pattern(std::string_view ext);

}  // namespace qrv::desktop

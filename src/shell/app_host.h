#pragma once
// What command bodies need of the running desktop program, without knowing GTK: events to the
// page, the media allow-list, progress channels and the main window. The desktop program
// implements it; tests use a fake.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "jobs/upscale_progress.h"

namespace qrv::shell {

// Sizes in logical pixels; the order of application is fixed by the window_mode command.
struct WindowLayout {
    int min_width = 0, min_height = 0;
    int width = 0, height = 0;
    bool resizable = true;
};

// emit(event, payload) (from catalog::EventSink) and allow_output (from jobs::JobHost) may be
// called from any thread; emit hands the event to the main loop and never blocks on the page.
class AppHost : public jobs::JobHost {
public:
    // Opens a file (not its folder) to the media server; fails when the path is refused.
    // Any thread.
    [[nodiscard]] virtual Status allow_media_file(const std::filesystem::path& file) = 0;
    // Opens a folder and everything below it; the shared temporary folder, the home folder and
    // their parents are refused. Any thread.
    [[nodiscard]] virtual Status allow_media_folder(const std::filesystem::path& folder) = 0;
    // Sends one message on a progress channel the page created (CommandArgs::channel). A
    // message that cannot be delivered is dropped. Any thread.
    virtual void send_channel(std::uint64_t channel, const Json& message) = 0;
    // Applies the layout to window "main": resizable on, minimum size, size, centre, resizable as
    // the layout says. Fails with "no main window". Main thread only.
    [[nodiscard]] virtual Status set_window_layout(const WindowLayout& layout) = 0;
};

}  // namespace qrv::shell

/*
 * Connects the running application to its native menu and to four commands in its table. The menu
 * callbacks and most command bodies keep a raw pointer to the DesktopApp and ask it for the
 * window, view or menu when they run, so the app must outlive them. Clicks leave through
 * on_menu_event, the editing commands or quit; command calls go to shell functions, which get
 * folders, menu and callbacks as arguments.
 */
#include "desktop/menu_commands.h"

#include "desktop/desktop_app.h"
#include "desktop/main_window.h"
#include "desktop/menu.h"
#include "platform/process.h"
#include "settings/prefs.h"
#include "shell/command_args.h"
#include "shell/command_table.h"
#include "shell/file_commands.h"
#include "shell/language_commands.h"
#include "shell/update_commands.h"
#include "update/installer.h"

namespace qrv::desktop {

std::unique_ptr<NativeMenu> make_native_menu(DesktopApp& app) {
    DesktopApp* self = &app;
    MenuHandlers handlers;
    handlers.on_item = [self](std::string_view id) {
        on_menu_event(
            self->main_window(), id, [self](const Json& payload) { self->emit("menu", payload); },
            shell::resource_dir());
    };
    handlers.on_edit = [self](shell::MenuEntryKind kind) { run_editing_command(self->window().view(), kind); };
    handlers.on_quit = [self] { self->quit(); };
    // Name and version are given here; the website keeps its default from AboutData.
    return std::make_unique<NativeMenu>(
        app.main_window(), [self](GtkWidget* bar) { self->window().set_menu_bar(bar); },
        AboutData{app.context().product_name, app.context().version}, std::move(handlers));
}

void register_menu_commands(DesktopApp& app) {
    DesktopApp* self = &app;
    auto& table = app.commands();
    table.set_body("language_get", [](shell::CommandCall&) {
        return shell::language_get_command(settings::app_data_dir());
    });
    table.set_body("language_apply", [self](shell::CommandCall&) {
        return shell::language_apply_command(settings::app_data_dir(), self->menu());
    });
    table.set_body("menu_set_render_label", [self](shell::CommandCall& call) {
        return shell::menu_set_render_label_command(call.args, self->menu());
    });
    table.set_body("updates_install", [self](shell::CommandCall& call) -> Result<Json> {
        // A call without a usable onProgress channel fails here, before the update's environment
        // is set up.
        auto channel = shell::CommandArgs(call.args, "updates_install").channel("onProgress");
        if (!channel) return channel.error();
        shell::UpdateInstallEnv env;
        env.version = self->context().version;
        env.public_key = update::build_public_key();
        env.app_data = settings::app_data_dir();
        // An unknown executable path is passed on as an empty path, not as an error.
        env.executable = platform::executable_path().value_or(std::filesystem::path());
        // Host and channel id are captured by copy, so the callback does not refer to this
        // function's locals.
        env.send_progress = [host = call.host, id = *channel](const Json& message) { host->send_channel(id, message); };
        env.request_restart = [self](const std::filesystem::path& program) { self->request_restart(program); };
        return shell::updates_install_command(env, call);
    });
}

}  // namespace qrv::desktop

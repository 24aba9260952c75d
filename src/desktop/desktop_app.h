#pragma once
// The desktop program `qrv`: start-up, the window "main" with the web interface, the command
// bridge, the loopback media server and the exit clean-up.
//
// Threads: everything GTK/WebKit runs on the main thread (the event loop); async commands run on
// the worker pool; events and replies from other threads are handed to the main loop. SIGINT and
// SIGTERM take the same quit path as closing the window.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/app_context.h"
#include "shell/app_host.h"
#include "shell/asset_scope.h"
#include "shell/command_table.h"
#include "shell/dev_hooks.h"
#include "shell/worker_pool.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qrv::desktop {

class Bridge;
class MainWindow;
class MediaServer;
class NativeMenu;

struct LaunchOptions {
    bool automation = false;  // --automation: a WebDriver session drives the main view
    shell::DevVars dev_vars;  // development hooks asked for by QRV_* variables
    std::vector<std::string> args;  // the command line after the program's name (kept for a restart)
};

// Reads the command line; unknown arguments are ignored.
[[nodiscard]] LaunchOptions parse_launch_options(int argc, char** argv);

class DesktopApp final : public shell::AppHost {
public:
    // Builds the context, web context, media server, bridge and window (not yet shown), and the
    // command table. Call after gtk_init, on the main thread.
    [[nodiscard]] static Result<std::unique_ptr<DesktopApp>> create(shell::AppContext context, LaunchOptions options);
    ~DesktopApp() override;

    // Setup hook, page load, event loop until quit, exit clean-up. Returns the exit code.
    int run();
    // Ends the event loop (the exit clean-up follows). Main thread.
    void quit();

    // For the parts of the program that add to the window (menu, dialogs). Main thread.
    [[nodiscard]] MainWindow& window() noexcept { return *window_; }
    [[nodiscard]] GtkWindow* main_window() const noexcept;
    [[nodiscard]] shell::CommandTable& commands() noexcept { return commands_; }
    [[nodiscard]] const shell::AppContext& context() const noexcept { return context_; }
    [[nodiscard]] NativeMenu& menu() noexcept { return *menu_; }

    // Ends the loop and, after the exit clean-up, has run_app start `program` in this process's
    // place (a freshly installed update). Any thread.
    void request_restart(const std::filesystem::path& program);
    // The program to start after run() returned, if a restart was asked for.
    [[nodiscard]] const std::optional<std::filesystem::path>& restart_program() const noexcept { return restart_; }

    // AppHost
    void emit(std::string_view event, const Json& payload) override;
    void allow_output(const std::filesystem::path& output) override;
    [[nodiscard]] Status allow_media_file(const std::filesystem::path& file) override;
    [[nodiscard]] Status allow_media_folder(const std::filesystem::path& folder) override;
    void send_channel(std::uint64_t channel, const Json& message) override;
    [[nodiscard]] Status set_window_layout(const shell::WindowLayout& layout) override;

private:
    DesktopApp(shell::AppContext context, LaunchOptions options);
    void setup_app();
    void on_exit();
    void on_call(std::string name, Json args, shell::Responder responder);

    shell::AppContext context_;
    LaunchOptions options_;
    shell::AssetScope scope_;
    shell::CommandTable commands_;
    std::unique_ptr<shell::WorkerPool> pool_;
    std::unique_ptr<MediaServer> media_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<NativeMenu> menu_;
    std::optional<std::filesystem::path> restart_;  // main thread
    bool running_ = false;
};

// The program's entry: start instant, ONNX Runtime, context on an 8 MiB thread, GTK, the app.
int run_app(int argc, char** argv) noexcept;

}  // namespace qrv::desktop

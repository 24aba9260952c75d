/*
 * Starts the desktop program, wires its parts together and takes them down again. run_app prepares
 * the process, lets create build the media server, web context, bridge, window and menu in that
 * order, and then blocks in run until quit. A call from the page goes through the bridge to
 * on_call and the command table, and events go back through the same bridge. The media server is
 * started on the asset scope that setup_app and the allow_ methods extend. After the loop, on_exit
 * stops the work and empties the caches before the destructor releases what is left.
 */
#include "desktop/desktop_app.h"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "account/session.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/start_instant.h"
#include "desktop/app_protocol.h"
#include "desktop/asset_table.h"
#include "desktop/bridge.h"
#include "desktop/file_dialogs.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "desktop/menu.h"
#include "desktop/menu_commands.h"
#include "desktop/media_server.h"
#include "jobs/data_folder.h"
#include "jobs/job_checks.h"
#include "jobs/job_registry.h"
#include "jobs/part_file.h"
#include "platform/open_file_limit.h"
#include "platform/process.h"
#include "platform/thread_name.h"
#include "settings/onnxruntime_locator.h"
#include "settings/prefs.h"
#include "settings/ui_language.h"
#include "shell/dev_hooks.h"
#include "shell/dispatcher.h"
#include "shell/project_commands.h"
#include "shell/register_commands.h"
#include "update/installer.h"
#include "telemetry/telemetry.h"

namespace qrv::desktop {
namespace fs = std::filesystem;
namespace {

// Folders below the app data folder whose files do not outlive a run: they are emptied in
// setup_app and again in on_exit. setup_app also creates them and adds them to the asset scope.
constexpr const char* kCacheFolders[] = {"previews", "proxies"};
// The longest time on_exit gives cancelled jobs to finish, 2 seconds, before it ends the child
// processes.
constexpr int kExitWaitMs = 2000;
constexpr std::uint64_t kOpenFileCap = 65536;
constexpr std::string_view kProgramIconAsset = "/assets/brand/app-icon.png";

// The logo of the page's top bar is the icon of the program's windows too (the About box shows it).
Status install_program_icon() {
    // Either failure comes back as a Status, and create only logs it: the program also starts
    // without its icon.
    const AssetRecord* record = find_asset(kProgramIconAsset);
    if (!record) return make_error(ErrorCode::NotFound, "the program icon is not among the embedded files");
    auto bytes = asset_bytes(*record);
    if (!bytes) return bytes.error().context("the program icon");
    return set_program_icon(*bytes);
}

// A folder that cannot be emptied is logged and the loop goes on, so one failure does not keep the
// next folder from being cleared.
void clear_caches(const fs::path& app_data) {
    for (const char* name : kCacheFolders) {
        if (auto cleared = jobs::clear_folder_files(app_data / name); !cleared) {
            log::line(std::string("clear ") + name + ": " + cleared.error().message);
        }
    }
}

// Connected only with --automation. The session takes its own reference to the application info,
// so the one made here is released at once.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
    auto* app = static_cast<DesktopApp*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().product_name.c_str());
    webkit_application_info_set_version(info, 0, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session gets the window's existing view, not a new one, so a driver works on the same
    // page a user would see. window() dereferences its pointer, so the MainWindow must exist when
    // this signal arrives.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         return static_cast<DesktopApp*>(d)->window().view();
                     }),
                     app);
}

}  // namespace

// The flag is also kept in args, so a restart passes it on: "qrv --automation x" gives automation
// = true and args {"--automation", "x"}. Counting starts at 1 because argv[0] is the program's
// name.
LaunchOptions parse_launch_options(int argc, char** argv) {
    LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
        options.args.emplace_back(argv[i]);
    }
    return options;
}

// Takes only the steps that report no error; those that can fail are in create, which can return
// one.
DesktopApp::DesktopApp(shell::AppContext context, LaunchOptions options)
    : context_(std::move(context)), options_(options), scope_(shell::default_forbidden_roots()),
      pool_(std::make_unique<shell::WorkerPool>()) {}

// Members are destroyed only after this body, so without the explicit resets the two references
// below would be given up while the bridge and the window still exist. It also runs for an app
// that create gave up halfway; resetting an empty pointer does nothing.
DesktopApp::~DesktopApp() {
    menu_.reset();
    bridge_.reset();
    window_.reset();
    media_.reset();
    if (content_) g_object_unref(content_);
    if (web_context_) g_object_unref(web_context_);
}

Result<std::unique_ptr<DesktopApp>> DesktopApp::create(shell::AppContext context, LaunchOptions options) {
    std::unique_ptr<DesktopApp> app(new DesktopApp(std::move(context), options));
    // The media server comes first because its origin goes into the content security policy and
    // its base URL into the bridge, both needed further down.
    auto media = MediaServer::start(app->scope_);
    if (!media) return media.error().context("starting the media server");
    app->media_ = std::move(*media);

    // An ephemeral context keeps website data in memory, so the web view leaves no cookies or
    // storage on disk.
    app->web_context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(app->web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const shell::AppContext& ctx = app->context_;
    register_app_protocol(app->web_context_, ctx.app_scheme, ctx.app_host,
                          shell::content_security_policy(ctx, app->media_->origin()));
    if (options.automation) {
        webkit_web_context_set_automation_allowed(app->web_context_, TRUE);
        g_signal_connect(app->web_context_, "automation-started", G_CALLBACK(on_automation_started), app.get());
    }

    const std::string page_prefix = ctx.app_scheme + "://" + ctx.app_host + "/";
    app->content_ = webkit_user_content_manager_new();
    // The callbacks below hold this plain pointer. It stays valid when the unique_ptr is moved out
    // to the caller, since the object itself does not move, and the destructor resets the bridge
    // and the window that own the callbacks.
    DesktopApp* self = app.get();
    app->bridge_ = std::make_unique<Bridge>(app->content_, page_prefix, app->media_->base_url(),
                                            [self](std::string name, Json args, shell::Responder responder) {
                                                self->on_call(std::move(name), std::move(args), std::move(responder));
                                            });
    app->window_ = std::make_unique<MainWindow>(ctx.window, app->web_context_, app->content_, page_prefix,
                                                options.automation, [self] { self->quit(); },
                                                [self](std::string_view event, const Json& payload) {
                                                    self->emit(event, payload);
                                                });
    // The bridge is built before there is a view, on the content manager that the view then
    // shares, so it learns of the view only here.
    app->bridge_->attach(app->window_->view());
    if (auto icon = install_program_icon(); !icon) log::warn(icon.error().chain());

    // The menu is built before the window shows; a menu that cannot be built stops the start.
    app->menu_ = make_native_menu(*app);
    if (auto built = app->menu_->install_menu(settings::ui_language(settings::app_data_dir())); !built) {
        return built.error().context("building the menu");
    }

    shell::register_commands(app->commands_);
    register_menu_commands(*app);
    // The window is looked up when a dialog opens, not now; main_window() gives null when there is
    // none.
    register_file_dialogs(app->commands_, [self] { return self->main_window(); });
    return app;
}

GtkWindow* DesktopApp::main_window() const noexcept { return window_ ? window_->window() : nullptr; }

void DesktopApp::on_call(std::string name, Json args, shell::Responder responder) {
    // The name is copied into the call, not moved, because the error text below still needs it
    // after the call has been handed over.
    shell::CommandCall call{name, std::move(args), this};
    if (!shell::invoke_handler(commands_, *pool_, std::move(call), responder)) {
        responder.reply(make_error(ErrorCode::NotFound, shell::not_found_text(name)));
    }
}

// Runs once, at the start of run() and before the page loads, so the page finds emptied caches and
// a scope that already covers them.
void DesktopApp::setup_app() {
    const fs::path app_data = settings::app_data_dir();
    const settings::Prefs prefs = settings::load_prefs(app_data);
    telemetry::init_telemetry(app_data, context_.version, prefs.share_usage_data);
    const std::string language = settings::ui_language(app_data);
    if (auto* t = telemetry::telemetry()) t->set_locale(language);
    // Two levels are told apart: a session file that cannot be read is an error and is logged,
    // while a successful read with an empty value means that nobody is signed in and passes
    // silently.
    if (auto session = account::read_session_file(app_data); !session) {
        log::warn(session.error().message + "; nobody is signed in");
    } else if (*session) {
        if (auto* t = telemetry::telemetry()) t->identify((*session)->user_id);
    }
    clear_caches(app_data);
    // An export of an earlier run that was killed (or crashed) left its part file in the user's folder.
    jobs::prepare_data_folder(app_data);
    // Neither a folder that cannot be created nor one that the scope refuses stops the start.
    for (const char* name : kCacheFolders) {
        const fs::path folder = app_data / name;
        (void)create_folders(folder);
        if (auto allowed = scope_.allow_folder(folder); !allowed) log::warn(allowed.error().chain());
    }
    if (shell::wants_dev_window_size(options_.dev_vars)) {
        (void)window_->apply_layout(shell::window_layout_for("main"));
    }
    shell::start_dev_hooks(shell::plan_dev_hooks(options_.dev_vars), bridge_->held_events());
}

int DesktopApp::run() {
    setup_app();
    // GLib calls this from the main loop, not inside the signal handler, so it may call GTK. It
    // keeps the source alive, which leaves the ids valid for the g_source_remove calls after the
    // loop.
    auto quit_on_signal = +[](gpointer data) -> gboolean {
        static_cast<DesktopApp*>(data)->quit();
        return G_SOURCE_CONTINUE;
    };
    const guint sigint = g_unix_signal_add(SIGINT, quit_on_signal, this);
    const guint sigterm = g_unix_signal_add(SIGTERM, quit_on_signal, this);
    const guint sighup = g_unix_signal_add(SIGHUP, quit_on_signal, this);
    window_->show_and_load(shell::page_url(context_));
    running_ = true;
    gtk_main();
    running_ = false;
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_source_remove(sighup);
    on_exit();
    return 0;
}

void DesktopApp::quit() {
    // The flag makes a second request harmless: when a SIGTERM follows a click on the close
    // button, gtk_main_quit is still called only once.
    if (running_) {
        running_ = false;
        gtk_main_quit();
    }
}

// The order matters. Jobs are cancelled before the wait so that they can end in time, children and
// part files go before the caches are emptied, and the bridge lets go of the view before the
// window destroys it.
void DesktopApp::on_exit() {
    jobs::cancel_all_jobs();
    if (auto* t = telemetry::telemetry()) t->shutdown();
    // Cancelled jobs remove their partial files and end their ffmpeg children; give them a moment
    // so nothing is written into the caches after they are emptied, then end any child left.
    const bool idle = pool_->wait_idle(kExitWaitMs);
    platform::kill_all_children();
    // A job still inside a long frame never got to remove its part file: the export folder keeps none.
    jobs::remove_unfinished_part_files_of_this_process();
    clear_caches(settings::app_data_dir());
    // Only the view is detached. The bridge object stays, because emit and send_channel
    // dereference it and a worker may still be running.
    bridge_->attach(nullptr);
    window_->destroy();
    media_.reset();
    if (!idle) {
        // A worker still blocks (a download without a cancel point): do not wait for it.
        log::warn("exit: work still running was abandoned");
        // _Exit runs no destructors and does not flush stdio, so open streams are written out
        // first.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

void DesktopApp::request_restart(const fs::path& program) {
    // The path is copied into the task because a call from another thread may return before the
    // task runs. Only the main thread writes restart_, and run_app reads it there after run() has
    // returned.
    run_on_main([this, program] {
        restart_ = program;
        quit();
    });
}

void DesktopApp::emit(std::string_view event, const Json& payload) { bridge_->emit(event, payload); }

void DesktopApp::allow_output(const fs::path& output) { (void)scope_.allow_file(output); }

Status DesktopApp::allow_media_file(const fs::path& file) { return scope_.allow_file(file); }

Status DesktopApp::allow_media_folder(const fs::path& folder) { return scope_.allow_folder(folder); }

void DesktopApp::send_channel(std::uint64_t channel, const Json& message) { bridge_->send_channel(channel, message); }

Status DesktopApp::set_window_layout(const shell::WindowLayout& layout) {
    // This covers an app without a MainWindow object; apply_layout gives the same error for one
    // that is already destroyed.
    if (!window_) return make_error(ErrorCode::NotFound, "no main window");
    return window_->apply_layout(layout);
}

int run_app(int argc, char** argv) noexcept {
    try {
        // Taken first, so that the page load time logged by the window counts from the very
        // beginning.
        record_start_instant();
        // Headroom for what the page, the media server's clients and ffmpeg children hold open.
        if (auto limit = platform::raise_open_file_limit(kOpenFileCap); !limit) {
            log::warn("the open file limit stays as it was: " + limit.error().message);
        }
        // Before any other thread: the sign-in code leaves the environment here.
        shell::DevVars dev_vars = shell::take_dev_vars();
        settings::setup_onnxruntime();

        std::optional<shell::AppContext> context;
        bool context_failed = false;
        // An exception must not leave the thread's function, which is noexcept, so it becomes a
        // flag. The lambda writes to locals of this function, and they are read right after the
        // call.
        auto started = platform::run_on_sized_thread("qrv-context", 8 * 1024 * 1024, [&]() noexcept {
            try {
                context = shell::generate_context();
            } catch (...) {
                context_failed = true;
            }
        });
        if (!started) {
            log::error("unable to create thread with 8MiB stack: " + started.error().message);
            return 1;
        }
        if (context_failed || !context) {
            log::error("the generated application context failed during its creation");
            // The code 101 tells this failure apart from the 1 that the other failed starts
            // return.
            std::_Exit(101);
        }

        // Read before gtk_init_check, which takes the options it knows out of argv; args thus
        // keeps the full command line for a restart.
        LaunchOptions options = parse_launch_options(argc, argv);
        options.dev_vars = std::move(dev_vars);
        mark_main_thread();
        if (!gtk_init_check(&argc, &argv)) {
            log::error("error building Qorvin: cannot open a display");
            return 1;
        }
        auto app = DesktopApp::create(std::move(*context), options);
        if (!app) {
            log::error("error building Qorvin: " + app.error().chain());
            return 1;
        }
        const int code = (*app)->run();
        // Both values are copied out before the reset, since restart_program() returns a reference
        // into the app.
        const auto restart = (*app)->restart_program();
        const std::vector<std::string> args = options.args;
        app->reset();  // the window, the web processes and the media server end before the exec
        if (restart) {
            // A successful restart replaces this process and does not return, so a result that
            // arrives here is an error and is read as one without a test.
            auto restarted = update::restart_into(*restart, args);
            log::error("restarting into the update: " + restarted.error().message);
            return 1;
        }
        return code;
    } catch (const std::exception& e) {
        log::error(std::string("qrv: ") + e.what());
    } catch (...) {
        log::error("qrv: unknown failure");
    }
    return 1;
}

}  // namespace qrv::desktop

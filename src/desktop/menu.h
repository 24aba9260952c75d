#pragma once
// The native menu bar of window "main": GtkMenuBar + GtkAccelGroup built from the menu model
// (shell/menu_model.h) in one UI language, rebuilt in place when the language changes.
// Main thread only.
//
//   NativeMenu menu(window, [&](GtkWidget* bar) { main_window.set_menu_bar(bar); }, about, handlers);
//   menu.install_menu(settings::ui_language(app_data));

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/language_commands.h"
#include "shell/menu_model.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _WebKitWebView WebKitWebView;

namespace qrv::desktop {

struct AboutData {
    std::string name = "Qorvin";
    std::string version;
    std::string website = std::string(shell::kAboutWebsite);
};

struct MenuHandlers {
    std::function<void(std::string_view id)> on_item;           // every plain item: on_menu_event
    std::function<void(shell::MenuEntryKind kind)> on_edit;     // Cut, Copy, Paste, Select All
    std::function<void()> on_quit;
};

class NativeMenu final : public shell::MenuHost {
public:
    // `place` puts a freshly built bar above the page, in place of the one before.
    NativeMenu(GtkWindow* window, std::function<void(GtkWidget* bar)> place, AboutData about, MenuHandlers handlers);
    ~NativeMenu() override;
    NativeMenu(const NativeMenu&) = delete;
    NativeMenu& operator=(const NativeMenu&) = delete;

    // Builds the whole bar in `language`; only a complete bar replaces the current one.
    [[nodiscard]] Status install_menu(std::string_view language) override;
    // Sets the text of a plain item exactly as given (no access-key marks).
    void set_item_label(std::string_view id, std::string_view label) override;

    [[nodiscard]] GtkWidget* bar() const noexcept { return bar_; }
    [[nodiscard]] GtkAccelGroup* accel_group() const noexcept { return accel_group_; }
    // The GtkMenuItem of a plain item, or null.
    [[nodiscard]] GtkWidget* item(std::string_view id) const;

private:
    GtkWindow* window_;  // we hold a reference
    bool window_destroyed_ = false;
    unsigned long window_destroyed_handler_ = 0;
    std::function<void(GtkWidget*)> place_;
    AboutData about_;
    MenuHandlers handlers_;
    GtkWidget* bar_ = nullptr;          // we hold a reference
    GtkAccelGroup* accel_group_ = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> items_;
};

// A label of the model for GTK: "&" marks the access key ("Cu&t" -> "Cu_t"), "_" is doubled.
[[nodiscard]] std::string gtk_mnemonic(std::string_view label);

// The model's edit kinds as WebKit editing commands on `view`.
void run_editing_command(WebKitWebView* view, shell::MenuEntryKind kind);

// on_menu_event: window.fullscreen toggles full screen, help.licenses opens the licences file of
// `resource_dir` (an unknown folder, or a viewer that cannot start, is reported on stderr), every
// other id goes to `emit_menu` as the "menu" payload. Other failures are silent.
void on_menu_event(GtkWindow* window, std::string_view id, const std::function<void(const Json&)>& emit_menu,
                   const Result<std::filesystem::path>& resource_dir);

}  // namespace qrv::desktop

#pragma once
// The window "main": a GtkWindow holding an optional menu bar above the web view. The page may
// navigate only within the app's own protocol; http(s) links open in the browser; new windows
// are refused. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/app_context.h"
#include "shell/app_host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qrv::desktop {

class MainWindow {
public:
    // Creates the window and its view (not yet shown). `on_close` runs when the user or the
    // page asks to close. `automation`: the view is created for a WebDriver session.
    // Files dragged over the window: `on_drag` gets "drag-enter", "drag-leave", or
    // "drag-drop" with {"paths": [...]} (the page imports dropped files by path).
    using DragHandler = std::function<void(std::string_view event, const Json& payload)>;

    MainWindow(const shell::WindowSpec& spec, WebKitWebContext* context, WebKitUserContentManager* content,
               std::string page_prefix, bool automation, std::function<void()> on_close, DragHandler on_drag);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    [[nodiscard]] GtkWindow* window() const noexcept { return window_; }
    [[nodiscard]] WebKitWebView* view() const noexcept { return view_; }

    // Puts `menu_bar` above the page; its height is added to the window's sizes so the page keeps
    // the sizes of the layout.
    void set_menu_bar(GtkWidget* menu_bar);
    // Minimum size, size, centred; a layout that is not resizable gets a maximum equal to its size.
    [[nodiscard]] Status apply_layout(const shell::WindowLayout& layout);
    // False while a fixed layout is applied.
    [[nodiscard]] bool user_resizable() const noexcept { return !fixed_size_; }

    void show_and_load(const std::string& url);
    // Destroys the window (the web processes end with it).
    void destroy();

private:
    [[nodiscard]] int menu_height() const;
    void set_size_hints(const shell::WindowLayout& layout);

    GtkWindow* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool fixed_size_ = false;
    std::optional<shell::WindowLayout> layout_;  // the last one applied
    std::string page_prefix_;
    std::function<void()> on_close_;

public:
    struct DragState {
        DragHandler on_drag;
        bool inside = false;    // a drag is over the view
        bool dropping = false;  // the next data to arrive is the drop's
    };

private:
    DragState drag_;
};

// Makes the picture in `image` (PNG or any format GdkPixbuf reads) the icon of every window the program
// opens; the About box shows it as its logo. Fails on bytes that hold no readable picture. Main thread.
[[nodiscard]] Status set_program_icon(std::string_view image);

}  // namespace qrv::desktop

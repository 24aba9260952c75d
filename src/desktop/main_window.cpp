/*
 * Builds the program's window around one web view, keeps that view on the app's own pages and
 * turns file drops into events for the page. Signal handlers get pointers to members (the page
 * prefix, the close callback, the drag state), so the object has to stay at one address while they
 * are connected. Layout sizes describe the page alone; the menu bar's height is added whenever
 * hints or sizes are set. destroy ends the window early at exit, and the destructor calls it again
 * without effect.
 */
#include "desktop/main_window.h"

#include <webkit2/webkit2.h>

#include "base/log.h"
#include "base/start_instant.h"
#include "settings/desktop_helpers.h"

namespace qrv::desktop {
namespace {

// Other schemes, such as file: or mailto:, do not count, so on_decide_policy never hands them to
// the browser.
bool is_http(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
    const auto* self = static_cast<const std::string*>(data);
    // FALSE leaves the decision to WebKit; TRUE, below, says that it was made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // Navigation and new-window decisions share this type but a response decision does not, so the
    // cast depends on the return above.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // A request without an address becomes empty text, which matches neither test below and is
    // refused.
    const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    // The type is tested too: a new window is refused even for one of the app's own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(*self)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Away from the app's own pages, and every new window: refused; a link the user followed to
    // a web address opens in the browser instead.
    if (is_http(uri) && webkit_navigation_action_is_user_gesture(action)) {
        if (auto opened = settings::open_http_url(uri); !opened) log::warn("open in browser: " + opened.error().message);
    } else {
        log::warn("navigation refused");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Dropped files reach the page as paths through "qrv://drag-drop"; the web view itself would
// only hand the page file contents. Motion and data for hovering stay with the web view.
void connect_file_drops(WebKitWebView* view, MainWindow::DragState* state) {
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) -> gboolean {
                         auto* s = static_cast<MainWindow::DragState*>(data);
                         // GTK repeats this signal while the pointer moves; the flag makes the
                         // page hear of one enter for each hover.
                         if (!s->inside) {
                             s->inside = true;
                             s->on_drag("qrv://drag-enter", Json::object());
                         }
                         return FALSE;
                     }),
                     state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                         auto* s = static_cast<MainWindow::DragState*>(data);
                         if (!s->inside) return;
                         s->inside = false;
                         // A leave that comes while a drop waits for its data is not reported,
                         // since the drop event that follows ends the hover for the page.
                         if (!s->dropping) s->on_drag("qrv://drag-leave", Json::object());
                     }),
                     state);
    g_signal_connect(view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                    gpointer data) -> gboolean {
                         auto* s = static_cast<MainWindow::DragState*>(data);
                         // Set before the data is asked for, so that drag-data-received can tell
                         // this request from those the web view makes while hovering.
                         s->dropping = true;
                         gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                         return TRUE;  // handled here: the web view does not take the drop
                     }),
                     state);
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
                         auto* s = static_cast<MainWindow::DragState*>(data);
                         // Data asked for by the web view itself passes through untouched;
                         // handling it here would finish the drag while the user is still
                         // hovering.
                         if (!s->dropping) return;
                         s->dropping = false;
                         s->inside = false;
                         Json paths = Json::array();
                         if (gchar** uris = gtk_selection_data_get_uris(selection)) {
                             for (gchar** uri = uris; *uri; ++uri) {
                                 if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
                                     paths.push_back(std::string(file));
                                     g_free(file);
                                 }
                             }
                             g_strfreev(uris);
                         }
                         // The drop counts as successful only if it held at least one path. FALSE
                         // says that the source must not delete its data: the files are not moved.
                         gtk_drag_finish(context, !paths.empty(), FALSE, time);
                         // Keeps the web view's own handler from processing the same data a second
                         // time.
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                         Json payload = Json::object();
                         payload["paths"] = std::move(paths);
                         // Sent with an empty list as well, so the page can end its hover state
                         // when nothing usable was dropped.
                         s->on_drag("qrv://drag-drop", payload);
                     }),
                     state);
}

}  // namespace

MainWindow::MainWindow(const shell::WindowSpec& spec, WebKitWebContext* context, WebKitUserContentManager* content,
                       std::string page_prefix, bool automation, std::function<void()> on_close, DragHandler on_drag)
    : page_prefix_(std::move(page_prefix)), on_close_(std::move(on_close)) {
    drag_.on_drag = std::move(on_drag);
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK keeps a reference of its own to a top-level window; this extra one keeps window_ valid
    // until destroy releases it.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // The context, the content manager and the automation flag can be set only while the view is
    // constructed, hence g_object_new with properties. The view keeps its own reference to the
    // settings.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), &page_prefix_);
    // The static flag limits the message to the first finished load in the process; later reloads
    // are not measured.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         static bool first = true;
                         if (event != WEBKIT_LOAD_FINISHED || !first) return;
                         first = false;
                         if (auto ms = elapsed_since_start()) {
                             log::info("page loaded " + std::to_string(ms->count()) + " ms after start");
                         }
                     }),
                     nullptr);
    // Returning null means that no view is made for a script that asks for a new window.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    // A page that closes itself takes the same quit path as the window's close button.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         (*static_cast<std::function<void()>*>(data))();
                     }),
                     &on_close_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         (*static_cast<std::function<void()>*>(data))();
                         return TRUE;  // the quit path destroys the window
                     }),
                     &on_close_);

    connect_file_drops(view_, &drag_);

    // The view is packed at the end and takes the spare room; set_menu_bar later packs the bar at
    // the start, above it.
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
}

MainWindow::~MainWindow() { destroy(); }

void MainWindow::destroy() {
    // on_exit calls this before the destructor does; the cleared pointer makes the second call do
    // nothing.
    if (!window_) return;
    // Handlers are removed first, so nothing that the teardown emits reaches the close or drag
    // callbacks.
    g_signal_handlers_disconnect_by_data(view_, &on_close_);
    g_signal_handlers_disconnect_by_data(window_, &on_close_);
    g_signal_handlers_disconnect_by_data(view_, &drag_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    window_ = nullptr;
    view_ = nullptr;
}

int MainWindow::menu_height() const {
    // Without a bar the height is 0, so callers can add the result without asking whether there is
    // one.
    if (!menu_bar_) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(menu_bar_, &minimum, &natural);
    return natural;
}

// The window changes by the difference between the bars. With a default height of 800, a first bar
// of 28 gives 828, and a rebuilt one of 31 adds 3 for 831. Null takes the bar away and shrinks the
// window by its height.
void MainWindow::set_menu_bar(GtkWidget* menu_bar) {
    const int old_height = menu_height();  // a rebuilt bar replaces the old one's share of the size
    // The old bar has to be measured before this call, because the box gives up its reference and
    // the widget may be gone afterwards.
    if (menu_bar_) gtk_container_remove(GTK_CONTAINER(box_), menu_bar_);
    menu_bar_ = menu_bar;
    if (menu_bar_) {
        gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
        gtk_widget_show_all(menu_bar_);
    }
    const int change = menu_height() - old_height;
    if (change == 0) return;
    int width = 0, height = 0;
    gtk_window_get_default_size(window_, &width, &height);
    gtk_window_set_default_size(window_, width, height + change);
    // A bar rebuilt in another language can be taller (the fonts of Japanese, Chinese and Korean): the
    // window grows by as much, so the page keeps its height.
    if (layout_) set_size_hints(*layout_);
    // The hints are renewed by now; with the old ones, the maximum of a fixed layout would cap
    // this resize. A hidden window needs only the new default size.
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
        gtk_window_get_size(window_, &width, &height);
        gtk_window_resize(window_, width, height + change);
    }
}

void MainWindow::set_size_hints(const shell::WindowLayout& layout) {
    const int extra = menu_height();
    // A fixed layout is a minimum equal to the maximum: GTK sizes a non-resizable window by its
    // content's natural size, and the web view's natural size is the page's, so
    // gtk_window_set_resizable(FALSE) would keep the old size.
    GdkGeometry hints{};
    hints.min_width = layout.min_width;
    hints.min_height = layout.min_height + extra;
    // With a layout height of 360 and a bar of 28 the maximum is 388. For a resizable layout the
    // maximum fields are filled in but ignored, because the mask passed below names only the
    // minimum.
    hints.max_width = layout.width;
    hints.max_height = layout.height + extra;
    gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                  layout.resizable ? GDK_HINT_MIN_SIZE
                                                   : static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

Status MainWindow::apply_layout(const shell::WindowLayout& layout) {
    if (!window_) return make_error(ErrorCode::NotFound, "no main window");
    const int extra = menu_height();
    // Kept so that set_menu_bar can work out the hints again when the bar's height changes.
    layout_ = layout;
    // The hints go before the resize, so that the limits of the previous layout do not hold back
    // the new size.
    set_size_hints(layout);
    gtk_window_resize(window_, layout.width, layout.height + extra);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    // Before the window is realized it has no GdkWindow to locate, so the primary monitor is
    // taken.
    GdkMonitor* monitor = gtk_widget_get_realized(GTK_WIDGET(window_))
                              ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window_)))
                              : gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor; the first one then serves. With none at all the
    // window is sized but not moved, and the call still succeeds.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // Centres the window with its bar in the work area. For an area of 1920 x 1050 at (0, 30),
        // a layout of 1280 x 800 and a bar of 28, x is 640 / 2 = 320 and y is 30 + 222 / 2 = 141.
        // A window larger than the area starts at its corner instead of outside it.
        gtk_window_move(window_, area.x + std::max(0, (area.width - layout.width) / 2),
                        area.y + std::max(0, (area.height - layout.height - extra) / 2));
    }
    fixed_size_ = !layout.resizable;
    return {};
}

Status set_program_icon(std::string_view image) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(), &error);
    // A loader is always closed, also after a failed write; the first error is the one told.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    // The picture belongs to the loader, so the loader is released only after the icon has been
    // set.
    GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!picture) {
        // The text is copied before the error is freed. The error can also be null here, when the
        // loader reports no failure but has no picture.
        const std::string why = error ? error->message : "no picture";
        g_clear_error(&error);
        g_object_unref(loader);
        return make_error(ErrorCode::Parse, "the program icon: " + why);
    }
    gtk_window_set_default_icon(picture);  // keeps its own reference
    g_object_unref(loader);
    return {};
}

void MainWindow::show_and_load(const std::string& url) {
    // show_all also shows the box and the view, which have not been shown one by one.
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, url.c_str());
}

}  // namespace qrv::desktop

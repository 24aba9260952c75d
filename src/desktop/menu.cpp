/*
 * Turns the shell's menu model into a GTK menu bar and routes clicks back out. install_menu builds
 * a bar, its accelerator group and an id-to-item map in locals, then swaps them in for the current
 * ones. A click runs a heap-held closure that calls into the MenuHandlers; plain items pass on
 * their id, which on_menu_event turns into a window change, an opened file or a message to the
 * page. The closures hold a raw pointer to the menu object, so a bar must be destroyed before that
 * object goes.
 */
#include "desktop/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "shell/file_commands.h"

namespace qrv::desktop {
namespace {

// Owns the callable behind one signal connection, because GTK hands a handler nothing but a raw
// pointer.
struct ItemSignal {
    std::function<void()> action;
};

void on_activate(GtkMenuItem*, gpointer data) { static_cast<ItemSignal*>(data)->action(); }

void connect(GtkWidget* item, std::function<void()> action) {
    // The connection owns the ItemSignal: GObject calls the deleting lambda when the handler goes
    // away, at the latest with the item itself, so the action must not be freed anywhere else.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemSignal{std::move(action)},
                          [](gpointer data, GClosure*) { delete static_cast<ItemSignal*>(data); },
                          GConnectFlags(0));
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* group, std::string_view accelerator) {
    // Predefined kinds without a shortcut arrive here as the empty string from edit_accelerator.
    if (accelerator.empty()) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(shell::gtk_accelerator(accelerator).c_str(), &key, &mods);
    if (key == 0) return;  // an unparsable accelerator leaves the item without a shortcut
    gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

// Predefined items show the shell's default texts with their access keys.
bool is_default_text(std::string_view label) { return label.find('&') != std::string_view::npos; }

std::string_view edit_accelerator(shell::MenuEntryKind kind) {
    switch (kind) {
        case shell::MenuEntryKind::Cut: return "CmdOrCtrl+X";
        case shell::MenuEntryKind::Copy: return "CmdOrCtrl+C";
        case shell::MenuEntryKind::Paste: return "CmdOrCtrl+V";
        case shell::MenuEntryKind::SelectAll: return "CmdOrCtrl+A";
        default: return "";
    }
}

}  // namespace

// One pass with one character of lookahead: "&&" is a literal ampersand and uses up both
// characters, while a lone "&" becomes the mark, even at the end. "A&&B_&c" gives "A&B___c", which
// GTK shows as "A&B_c" with c as the access key.
std::string gtk_mnemonic(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '_') out += "__";
        else if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') out += '&', ++i;
        else if (label[i] == '&') out += '_';
        else out += label[i];
    }
    return out;
}

NativeMenu::NativeMenu(GtkWindow* window, std::function<void(GtkWidget*)> place, AboutData about,
                       MenuHandlers handlers)
    : window_(window), place_(std::move(place)), about_(std::move(about)), handlers_(std::move(handlers)) {
    g_object_ref(window_);  // the window may be destroyed first at exit; its object stays valid for us
    // The handler writes through a pointer to the member, so this object must stay at its address
    // while connected. The flag tells the destructor whether the window still has the accelerator
    // group to let go of.
    window_destroyed_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                                     *static_cast<bool*>(data) = true;
                                                 }),
                                                 &window_destroyed_);
}

NativeMenu::~NativeMenu() {
    // Disposing a window also drops its handlers, and disconnecting an id that is gone makes
    // GObject warn.
    if (g_signal_handler_is_connected(window_, window_destroyed_handler_)) {
        g_signal_handler_disconnect(window_, window_destroyed_handler_);
    }
    if (accel_group_) {
        // A destroyed window has let go of its groups already.
        if (!window_destroyed_) gtk_window_remove_accel_group(window_, accel_group_);
        g_object_unref(accel_group_);
    }
    if (bar_) {
        gtk_widget_destroy(bar_);  // its signals point at this object
        g_object_unref(bar_);
    }
    // Released last, since the steps above still use the window.
    g_object_unref(window_);
}

Status NativeMenu::install_menu(std::string_view language) {
    GtkAccelGroup* group = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    // A new widget starts with a floating reference; sinking it makes it ours, so the bar survives
    // being taken out of a container. The unref that follows gtk_widget_destroy pairs with it.
    g_object_ref_sink(bar);
    std::map<std::string, GtkWidget*, std::less<>> items;

    for (const auto& menu : shell::build_menu_model(language)) {
        GtkWidget* title = gtk_menu_item_new_with_label(menu.title.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), group);
        for (const auto& entry : menu.entries) {
            GtkWidget* item = nullptr;
            switch (entry.kind) {
                case shell::MenuEntryKind::Separator: item = gtk_separator_menu_item_new(); break;
                case shell::MenuEntryKind::Item: {
                    item = gtk_menu_item_new_with_label(entry.label.c_str());
                    gtk_widget_set_sensitive(item, entry.enabled);
                    add_accelerator(item, group, entry.accelerator);
                    // The id is copied because the click comes long after this loop. The handler
                    // is looked up at click time, and an unset one makes the item do nothing.
                    connect(item, [this, id = entry.id] {
                        if (handlers_.on_item) handlers_.on_item(id);
                    });
                    gtk_widget_set_name(item, entry.id.c_str());
                    // Borrowed pointers: the bar owns the items through its submenus. If an id
                    // occurs twice, the later item wins here, though both are shown.
                    items[entry.id] = item;
                    break;
                }
                // Predefined entries such as Quit, About and the edit kinds. They are not entered
                // in items_, so item() and set_item_label cannot reach them.
                default: {
                    item = is_default_text(entry.label) ? gtk_menu_item_new_with_mnemonic(gtk_mnemonic(entry.label).c_str())
                                                        : gtk_menu_item_new_with_label(entry.label.c_str());
                    add_accelerator(item, group, edit_accelerator(entry.kind));
                    const auto kind = entry.kind;
                    connect(item, [this, kind] {
                        if (kind == shell::MenuEntryKind::Quit) {
                            if (handlers_.on_quit) handlers_.on_quit();
                        } else if (kind == shell::MenuEntryKind::About) {
                            gtk_show_about_dialog(window_, "program-name", about_.name.c_str(), "version",
                                                  about_.version.c_str(), "website", about_.website.c_str(),
                                                  nullptr);
                        } else if (handlers_.on_edit) {
                            handlers_.on_edit(kind);
                        }
                    });
                    break;
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    }

    // The complete new bar replaces the old one; the old one's accelerators go with it.
    if (accel_group_) {
        gtk_window_remove_accel_group(window_, accel_group_);
        g_object_unref(accel_group_);
    }
    // Shortcuts are dispatched by the window, so they start to work once the group is attached
    // here, even with no menu open.
    gtk_window_add_accel_group(window_, group);
    accel_group_ = group;
    GtkWidget* old = bar_;
    bar_ = bar;
    // From here item() answers from the new bar, as the old pointers would dangle once the old bar
    // is destroyed below. That happens after place_, which therefore still finds the old bar
    // alive.
    items_ = std::move(items);
    if (place_) place_(bar_);
    if (old) {
        gtk_widget_destroy(old);
        g_object_unref(old);
    }
    return {};
}

// An unknown id is ignored. The text lasts until the next install_menu, which labels its new items
// from the model again.
void NativeMenu::set_item_label(std::string_view id, std::string_view label) {
    GtkWidget* target = item(id);
    if (!target) return;
    // With underlines off GTK shows "_" as it stands, as in "clip_01".
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(target), FALSE);
    gtk_menu_item_set_label(GTK_MENU_ITEM(target), std::string(label).c_str());
}

GtkWidget* NativeMenu::item(std::string_view id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

// Does nothing without a view or for a kind that is no edit command.
void run_editing_command(WebKitWebView* view, shell::MenuEntryKind kind) {
    if (!view) return;
    const char* command = nullptr;
    switch (kind) {
        case shell::MenuEntryKind::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
        case shell::MenuEntryKind::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
        case shell::MenuEntryKind::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
        case shell::MenuEntryKind::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
        default: return;
    }
    webkit_web_view_execute_editing_command(view, command);
}

void on_menu_event(GtkWindow* window, std::string_view id, const std::function<void(const Json&)>& emit_menu,
                   const Result<std::filesystem::path>& resource_dir) {
    switch (shell::menu_action(id)) {
        case shell::MenuAction::ToggleFullscreen: {
            if (!window) return;
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            // The state is read from GDK rather than kept in a flag, so a change made by the
            // window manager counts too. A window not yet realized has no GdkWindow and is taken
            // as not full screen.
            const bool is_fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            if (is_fullscreen) gtk_window_unfullscreen(window);
            else gtk_window_fullscreen(window);
            return;
        }
        case shell::MenuAction::OpenLicences:
            if (auto opened = shell::open_licences([&] { return resource_dir; }); !opened) {
                log::error("cannot open the open source licences: " + opened.error().message);
            }
            return;
        case shell::MenuAction::SendToPage:
            if (emit_menu) emit_menu(shell::menu_event_payload(id));
            return;
    }
}

}  // namespace qrv::desktop

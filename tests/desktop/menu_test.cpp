// The real GTK menu read back: labels, accelerators and sensitivity in every language, the
// accelerators activating their items, the render label and the rebuild in place.
#include "desktop/menu.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "settings/ui_language.h"
#include "shell/menu_model.h"
#include "xvfb_display.h"

namespace qrv::desktop {
namespace {

// A separator keeps the defaults here: read_back fills label, sensitive and accelerator only for
// the other rows.
struct ReadItem {
    std::string label;  // as GTK holds it ("Cu_t" for a mnemonic)
    bool sensitive = true;
    bool separator = false;
    std::string accelerator;  // gtk_accelerator_name of the visible accelerator, "" when none
};

// Builds a fresh window, box and NativeMenu for each test. The menu's handlers only record what
// they are told, so a test installs a menu, presses accelerators and then compares chosen_ and
// edits_.
class GtkMenu : public ::testing::Test {
protected:
    // A failed ASSERT returns from here with window_ and menu_ still null. GoogleTest then skips
    // the test body but still runs TearDown, which copes with both being null.
    void SetUp() override {
        ASSERT_TRUE(test::ensure_display());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // A GTK critical (a call on a destroyed widget) ends the test run.
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window_), box_);
        menu_ = std::make_unique<NativeMenu>(
            window_,
            [this](GtkWidget* bar) {
                // The bar of the previous install has to leave the box first. Otherwise two bars
                // would stand in the window after a rebuild, and RenderLabelAndRebuildInPlace
                // counts exactly one.
                if (placed_) gtk_container_remove(GTK_CONTAINER(box_), placed_);
                placed_ = bar;
                gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
                // gtk_box_pack_start appends after the existing children; position 0 moves the bar
                // above whatever else the box holds.
                gtk_box_reorder_child(GTK_BOX(box_), bar, 0);
            },
            AboutData{"Qorvin", "0.2.0"},
            MenuHandlers{[this](std::string_view id) { chosen_.emplace_back(id); },
                         [this](shell::MenuEntryKind kind) { edits_.push_back(kind); }, [this] { ++quits_; }});
    }
    // Accelerators act only on a window that is on screen.
    void show() {
        // Showing only queues work for the main loop. Draining the pending events lets GTK process
        // it before a test presses a key.
        gtk_widget_show_all(GTK_WIDGET(window_));
        while (gtk_events_pending()) gtk_main_iteration();
    }
    void TearDown() override {
        // The menu goes while its window still exists. WindowDestroyedFirst exercises the opposite
        // order and leaves window_ null, so the window is not destroyed twice.
        menu_.reset();
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    }

    // Every menu's title and items, as GTK shows them.
    std::vector<std::pair<std::string, std::vector<ReadItem>>> read_back() {
        std::vector<std::pair<std::string, std::vector<ReadItem>>> out;
        // gtk_container_get_children hands over the list nodes but not the widgets. The lists are
        // therefore freed with g_list_free, while the widgets stay with their containers.
        GList* titles = gtk_container_get_children(GTK_CONTAINER(menu_->bar()));
        for (GList* t = titles; t; t = t->next) {
            auto* title = GTK_MENU_ITEM(t->data);
            std::vector<ReadItem> items;
            GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(title)));
            for (GList* c = children; c; c = c->next) {
                GtkWidget* widget = GTK_WIDGET(c->data);
                ReadItem item;
                item.separator = GTK_IS_SEPARATOR_MENU_ITEM(widget);
                if (!item.separator) {
                    item.label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
                    item.sensitive = gtk_widget_get_sensitive(widget);
                    guint key = 0;
                    GdkModifierType mods{};
                    // The accelerator the item's own closure holds in the window's group.
                    GList* closures = gtk_widget_list_accel_closures(widget);
                    // Stops at the first closure that yields a key. An item without an accelerator
                    // leaves key at 0 and its accelerator string empty.
                    for (GList* cl = closures; cl && key == 0; cl = cl->next) {
                        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(static_cast<GClosure*>(cl->data));
                        // The predicate compares the closure itself, not the key, so the entry
                        // found belongs to this very item even if another one used the same key.
                        // The returned GtkAccelKey stays owned by the group and is not freed.
                        GtkAccelKey* found = gtk_accel_group_find(
                            group, [](GtkAccelKey*, GClosure* c, gpointer d) -> gboolean { return c == d; }, cl->data);
                        if (found) {
                            key = found->accel_key;
                            mods = found->accel_mods;
                        }
                    }
                    g_list_free(closures);
                    if (key != 0) {
                        // gtk_accelerator_name returns a newly allocated string, which is copied
                        // into the item before it is released.
                        gchar* name = gtk_accelerator_name(key, mods);
                        item.accelerator = name;
                        g_free(name);
                    }
                }
                items.push_back(std::move(item));
            }
            g_list_free(children);
            out.emplace_back(gtk_menu_item_get_label(title), std::move(items));
        }
        g_list_free(titles);
        return out;
    }

    // Parses a spelling such as "<Control>i" into key and modifiers and activates it directly on
    // the window's accelerator groups, without sending a key event. The result is true when a
    // group handled it.
    bool press(const char* accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accelerator, &key, &mods);
        return gtk_accel_groups_activate(G_OBJECT(window_), key, mods);
    }

    // Null before SetUp creates the window and after a test has destroyed it, which is what
    // TearDown checks.
    GtkWindow* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    // The bar now in box_, or null before the first install. The box holds the reference, not this
    // pointer.
    GtkWidget* placed_ = nullptr;
    std::unique_ptr<NativeMenu> menu_;
    // Item ids in the order they were activated; edit commands go to edits_ by kind instead.
    std::vector<std::string> chosen_;
    std::vector<shell::MenuEntryKind> edits_;
    int quits_ = 0;
};

// Sends the model's accelerator through GTK's own parser and back to a name. Both sides of a
// comparison then have GTK's spelling: "<Control>i", for example, comes back as "<Primary>i".
std::string expected_gtk_accelerator(std::string_view table) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(shell::gtk_accelerator(table).c_str(), &key, &mods);
    gchar* name = gtk_accelerator_name(key, mods);
    std::string out = name;
    g_free(name);
    return out;
}

// The languages share one window, so each install after the first also replaces the bar of the
// language before it. The size checks are ASSERTs because the loops index both lists with the same
// counter.
TEST_F(GtkMenu, EveryLanguageMatchesTheModel) {
    for (const auto& language : settings::ui_language_codes()) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(menu_->install_menu(language));
        const auto model = shell::build_menu_model(language);
        const auto shown = read_back();
        ASSERT_EQ(shown.size(), model.size());
        for (std::size_t m = 0; m < model.size(); ++m) {
            SCOPED_TRACE(model[m].title);
            EXPECT_EQ(shown[m].first, model[m].title);
            ASSERT_EQ(shown[m].second.size(), model[m].entries.size());
            for (std::size_t i = 0; i < model[m].entries.size(); ++i) {
                const auto& want = model[m].entries[i];
                const auto& got = shown[m].second[i];
                SCOPED_TRACE(want.label);
                EXPECT_EQ(got.separator, want.kind == shell::MenuEntryKind::Separator);
                // The remaining checks do not apply to a separator, whose other fields read_back
                // left at their defaults.
                if (got.separator) continue;
                // Only entries of a kind other than Item have their access key translated, so
                // "Cu&t" is expected as "Cu_t". An Item label must arrive unchanged, even with an
                // ampersand in it.
                const bool mnemonic = want.kind != shell::MenuEntryKind::Item && want.label.find('&') != std::string::npos;
                EXPECT_EQ(got.label, mnemonic ? gtk_mnemonic(want.label) : want.label);
                EXPECT_EQ(got.sensitive, want.enabled);
                // Accelerators of the other kinds are not compared with the model here;
                // AcceleratorsInGtkForm checks the one of "Cu_t" by its literal name.
                if (want.kind == shell::MenuEntryKind::Item) {
                    EXPECT_EQ(got.accelerator, want.accelerator.empty() ? "" : expected_gtk_accelerator(want.accelerator));
                }
            }
        }
    }
}

TEST_F(GtkMenu, AcceleratorsInGtkForm) {
    ASSERT_TRUE(menu_->install_menu("en"));
    std::map<std::string, std::string> by_label;
    for (const auto& [title, items] : read_back()) {
        // All menus share one map. Separators land together under the empty label, and a label
        // that occurs twice keeps the accelerator read last.
        for (const auto& item : items) by_label[item.label] = item.accelerator;
    }
    EXPECT_EQ(by_label["Close all inputs"], "<Primary><Shift>BackSpace");
    EXPECT_EQ(by_label["Close input"], "<Primary>BackSpace");
    EXPECT_EQ(by_label["Import…"], "<Primary>i");
    EXPECT_EQ(by_label["Preferences…"], "<Primary>comma");
    EXPECT_EQ(by_label["Enter Full Screen"], "F11");
    EXPECT_EQ(by_label["Cu_t"], "<Primary>x");
    EXPECT_EQ(by_label["Render 2s"], "<Primary>p");
    EXPECT_EQ(by_label["Model manager"], "");
}

// Uses a Japanese menu, so the items have to be reached by key and id, whatever their labels say.
TEST_F(GtkMenu, AcceleratorsActivateEnabledItemsOnly) {
    ASSERT_TRUE(menu_->install_menu("ja"));
    show();
    EXPECT_TRUE(press("<Control>i"));
    EXPECT_TRUE(press("<Control><Shift>BackSpace"));
    EXPECT_TRUE(press("F11"));
    EXPECT_TRUE(press("<Control>comma"));
    press("<Control>n");  // New project is greyed out: nothing is chosen
    // Copy is an edit command: it reaches the second handler with its kind and must not add an id
    // to chosen_.
    press("<Control>c");
    // Comparing the whole vector checks the order of the presses too, and that the greyed-out item
    // added nothing.
    EXPECT_EQ(chosen_, (std::vector<std::string>{"file.import", "file.close_all_inputs", "window.fullscreen",
                                                 "app.preferences"}));
    EXPECT_EQ(edits_, std::vector<shell::MenuEntryKind>{shell::MenuEntryKind::Copy});
}

TEST_F(GtkMenu, RenderLabelAndRebuildInPlace) {
    menu_->set_item_label("process.render", "Render 5s");  // before any menu: nothing happens
    ASSERT_TRUE(menu_->install_menu("en"));
    GtkWidget* first_bar = menu_->bar();
    menu_->set_item_label("process.render", "Render 5s");
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(menu_->item("process.render"))), "Render 5s");
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(menu_->item("process.export"))), "Export");
    // The underscore must come back as given, not doubled the way gtk_mnemonic turns "a_b" into
    // "a__b".
    menu_->set_item_label("process.render", "Render_1s");
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(menu_->item("process.render"))), "Render_1s");
    // An unknown id must be ignored. SetUp made GTK criticals fatal, so handing GTK a null widget
    // here would end the run.
    menu_->set_item_label("no.such.item", "x");

    ASSERT_TRUE(menu_->install_menu("de"));
    show();
    // Only the address of the first bar is used, because the placing callback has already taken
    // that bar out of the box.
    EXPECT_NE(menu_->bar(), first_bar);
    // The German bar opens with the word Linux desktops use for the file menu.
    ASSERT_FALSE(read_back().empty());
    EXPECT_EQ(read_back().front().first, "Datei");
    // The rebuild takes its labels afresh: "Render_1s", set on the English menu, does not carry
    // over to the German one.
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(menu_->item("process.render"))), "Render 2s");
    // One bar in the window, first in the box, one accelerator group on the window.
    GList* children = gtk_container_get_children(GTK_CONTAINER(box_));
    EXPECT_EQ(g_list_length(children), 1u);
    EXPECT_EQ(children->data, menu_->bar());
    g_list_free(children);
    // Unlike the list of children above, this list belongs to the window and must not be freed.
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(window_));
    EXPECT_EQ(g_slist_length(groups), 1u);
    // The old group's accelerators are gone with it: one press, one choice.
    EXPECT_TRUE(press("<Control>i"));
    EXPECT_EQ(chosen_.size(), 1u);
}

// Three events go in but only two payloads come out: full screen is dealt with at the window,
// while the other two ids are passed on as a JSON object holding the id.
TEST_F(GtkMenu, FullScreenAsksTheWindow) {
    std::vector<Json> sent;
    auto emit = [&](const Json& payload) { sent.push_back(payload); };
    gtk_widget_show_all(GTK_WIDGET(window_));
    const std::filesystem::path resources = "/nonexistent";
    on_menu_event(window_, "window.fullscreen", emit, resources);
    on_menu_event(window_, "help.support", emit, resources);
    on_menu_event(window_, "app.preferences", emit, resources);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(to_compact_json(sent[0]), R"({"id":"help.support"})");
    EXPECT_EQ(to_compact_json(sent[1]), R"({"id":"app.preferences"})");
}

// Without a resource folder the licences item says so on stderr instead of opening a path
// relative to wherever the program was started; the page hears nothing of it.
TEST_F(GtkMenu, LicencesWithoutAResourceFolderAreReported) {
    std::vector<Json> sent;
    ::testing::internal::CaptureStderr();
    // The last argument takes either a folder or the error that explains why there is none; here
    // it is the error, whose message must end up in the report.
    on_menu_event(window_, "help.licenses", [&](const Json& payload) { sent.push_back(payload); },
                  make_error(ErrorCode::NotFound, "cannot locate the program's resource folder"));
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("cannot open the open source licences: cannot locate the program's resource folder"),
              std::string::npos)
        << report;
    EXPECT_TRUE(sent.empty());
}

// At exit the window is destroyed before the menu object goes away.
TEST_F(GtkMenu, WindowDestroyedFirst) {
    ASSERT_TRUE(menu_->install_menu("es"));
    show();
    gtk_widget_destroy(GTK_WIDGET(window_));
    // Keeps TearDown from destroying the window again. The reset below then runs the menu's
    // destructor with its widgets already gone, where a GTK critical would end the run.
    window_ = nullptr;
    menu_.reset();
}

// An ampersand marks the access key and becomes an underscore. A literal underscore is doubled,
// since GTK would read a single one as a mnemonic, and a doubled ampersand stands for one plain
// ampersand.
TEST(GtkMnemonic, AccessKeys) {
    EXPECT_EQ(gtk_mnemonic("Cu&t"), "Cu_t");
    EXPECT_EQ(gtk_mnemonic("Select &All"), "Select _All");
    EXPECT_EQ(gtk_mnemonic("a_b"), "a__b");
    EXPECT_EQ(gtk_mnemonic("R&&D"), "R&D");
}

}  // namespace
}  // namespace qrv::desktop

// The dialogs' file filters: one pattern per extension that GTK matches in any letter case.
#include "desktop/file_dialogs.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "xvfb_display.h"

namespace qrv::desktop {
namespace {

TEST(AnyCasePattern, BracketsEveryLetter) {
    struct Case {
        const char* ext;
        const char* pattern;
    };
    // Each letter becomes a pair with the lower case first, whichever case was given; digits have
    // no case and stay bare.
    const Case cases[] = {{"mp4", "*.[mM][pP]4"}, {"M4V", "*.[mM]4[vV]"}, {"webm", "*.[wW][eE][bB][mM]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(any_case_pattern(c.ext), c.pattern);
    }
}

TEST(AnyCasePattern, GtkFiltersMatchAnyLetterCase) {
    ASSERT_TRUE(test::ensure_display());
    // gtk_init_check reports failure through its return value, where gtk_init would end the whole
    // test program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkFileFilter* filter = gtk_file_filter_new();
    // A new filter has a floating reference; sinking it makes this test the owner, and the unref
    // at the end releases it.
    g_object_ref_sink(filter);
    for (const char* ext : {"mp4", "mov", "webm"}) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    struct Case {
        const char* name;
        bool shown;
    };
    // A pattern must match the whole name: "clip.mp4.txt" goes on after the extension, and "mp4"
    // lacks the dot.
    const Case cases[] = {{"clip.mp4", true}, {"CLIP.MP4", true}, {"Holiday.Mov", true}, {"a.WebM", true},
                          {"clip.mpg", false}, {"clip.mp4.txt", false}, {"mp4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GtkFileFilterInfo info{};
        // Tells GTK which fields of the info are filled in; pattern rules match against the
        // display name.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown);
    }
    g_object_unref(filter);
}

}  // namespace
}  // namespace qrv::desktop

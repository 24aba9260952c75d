/*
 * Shows the native file choosers behind four commands and answers each command when its dialog
 * closes. register_file_dialogs binds a command to a DialogSpec, show_dialog builds the chooser
 * from it and returns at once, and on_response later sends the reply. Between the two, a
 * heap-allocated OpenDialog carries the responder; it is handed over as the signal's data and
 * freed by the handler.
 */
#include "desktop/file_dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/json.h"
#include "shell/command_args.h"
#include "shell/command_table.h"

namespace qrv::desktop {
namespace {

struct DialogSpec {
    const char* title;  // null: the toolkit's default
    GtkFileChooserAction action;
    bool multiple;
    bool owned;  // modal to the calling window
    const char* filter_name;  // null: no filter
    std::vector<std::string_view> extensions;
};

// One open dialog: freed from its response handler.
struct OpenDialog {
    GtkFileChooserNative* dialog;
    bool multiple;
    shell::Responder responder;
};

// File names are plain bytes on Linux while the reply is Unicode text, so each invalid byte
// becomes U+FFFD. GLib returns a new string, which is copied and freed here.
std::string path_text(const char* filename) {
    char* valid = g_utf8_make_valid(filename, -1);
    std::string text(valid);
    g_free(valid);
    return text;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) noexcept {
    // Takes back the object that show_dialog released to the signal, so it is freed on each way
    // out of the handler.
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    // Null is the answer unless an accepted choice replaces it, which covers a cancel, a closed
    // dialog and an exception in one place.
    Json reply = nullptr;
    try {
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
            Json paths = Json::array();
            for (GSList* n = names; n; n = n->next) paths.push_back(path_text(static_cast<const char*>(n->data)));
            g_slist_free_full(names, g_free);
            // The shape of the reply follows the dialog, not the number of files: with multiple
            // set, one chosen file still gives ["/v/a.mp4"], otherwise the plain text "/v/a.mp4".
            if (open->multiple) {
                if (!paths.empty()) reply = std::move(paths);
            } else if (!paths.empty()) {
                reply = std::move(paths.front());
            }
        }
    } catch (...) {
        // An exception must not pass through GTK's C code. The reply is set back to null, and the
        // command still gets its answer below.
        reply = nullptr;
    }
    open->responder.reply(std::move(reply));
    g_object_unref(native);
}

void show_dialog(const DialogSpec& spec, GtkWindow* parent, const std::optional<std::string>& name,
                 const std::optional<std::string>& folder, shell::Responder responder) {
    // The toolkit does not own a native dialog. The reference made here keeps it alive while it is
    // open, and on_response releases it after the reply.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(spec.title, spec.owned ? parent : nullptr,
                                                               spec.action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), spec.owned && parent != nullptr);
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
    if (spec.filter_name) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, spec.filter_name);
        for (const auto ext : spec.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // Name and folder are used for saving only; the opening dialogs pass neither.
    if (spec.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // A folder that does not exist leaves the toolkit's choice.
        if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
        if (name) gtk_file_chooser_set_current_name(chooser, name->c_str());
    }
    auto* open = new OpenDialog{dialog, spec.multiple, std::move(responder)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

const DialogSpec kPickVideos{"Import videos", GTK_FILE_CHOOSER_ACTION_OPEN, true, true, "Video Files",
                             {"mp4", "mov", "mkv", "m4v", "avi", "webm"}};
const DialogSpec kPickVideo{"Select a video", GTK_FILE_CHOOSER_ACTION_OPEN, false, false, "Video",
                            {"mp4", "mov", "mkv", "avi", "webm", "m4v", "wmv"}};
const DialogSpec kPickFolder{nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, true, nullptr, {}};
const DialogSpec kPickSavePath{"Export as", GTK_FILE_CHOOSER_ACTION_SAVE, false, true, nullptr, {}};

}  // namespace

// Letters are tested by their ASCII ranges, so the result does not depend on the locale. Digits
// and other characters are copied as they are: "m4v" gives "*.[mM]4[vV]".
std::string any_case_pattern(std::string_view ext) {
    std::string pattern = "*.";
    for (const char c : ext) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            // Both cases are derived from the lower one: 'P' (80) gives 80 - 65 + 97 = 112, 'p',
            // and the reverse step gives 'P' again.
            const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
            pattern += '[';
            pattern += l;
            pattern += static_cast<char>(l - 'a' + 'A');
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void register_file_dialogs(shell::CommandTable& table, std::function<GtkWindow*()> parent) {
    // The returned body keeps a reference to the spec, so it may only be given constants that live
    // as long as the program, as the ones above do. The parent function is copied, and asked anew
    // for each call.
    auto simple = [parent](const DialogSpec& spec) {
        return [&spec, parent](shell::CommandCall&, shell::Responder responder) {
            show_dialog(spec, spec.owned ? parent() : nullptr, std::nullopt, std::nullopt, std::move(responder));
        };
    };
    table.set_deferred_body("pick_videos", simple(kPickVideos));
    table.set_deferred_body("pick_video", simple(kPickVideo));
    table.set_deferred_body("pick_folder", simple(kPickFolder));
    table.set_deferred_body("pick_save_path", [parent](shell::CommandCall& call, shell::Responder responder) {
        // Arguments are checked before anything is shown: a bad "defaultName" or "dir" replies
        // with the error and opens no dialog. "dir" may be left out, so *folder is itself an
        // optional.
        const shell::CommandArgs a(call.args, call.name);
        auto name = a.text("defaultName");
        if (!name) return responder.reply(std::move(name).error());
        auto folder = a.optional_text("dir");
        if (!folder) return responder.reply(std::move(folder).error());
        show_dialog(kPickSavePath, parent(), *name, *folder, std::move(responder));
    });
}

}  // namespace qrv::desktop

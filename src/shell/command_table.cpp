/*
 * Holds the fixed list of commands, the table that binds each name to a body, and the reply object
 * that carries a result back. The table starts from the list with placeholder bodies, and set_body
 * or set_deferred_body later replaces them in place. Responder copies share one state whose atomic
 * flag decides which caller gets to answer.
 */
#include "shell/command_table.h"

#include <array>
#include <atomic>

#include "base/log.h"

namespace qrv::shell {
namespace {

using enum CommandMode;
// The array size must match the list. Too many entries do not compile, but too few would leave
// value-initialised entries with an empty name at the end. A new command therefore needs both its
// line and a higher count.
constexpr std::array<CommandSpec, 43> kSpecs{{
    {"app_version", Sync},         {"auth_cancel", Sync},       {"auth_google", Async},
    {"auth_refresh", Async},       {"auth_send_code", Async},   {"auth_session", Sync},
    {"auth_sign_out", Async},      {"auth_verify_code", Async}, {"cancel_upscale", Sync},
    {"delete_previews", Sync},     {"dev_log", Sync},           {"language_apply", Sync},
    {"language_get", Sync},        {"make_proxy", Async},       {"menu_set_render_label", Sync},
    {"models_apply", Async},       {"models_catalog", Async},   {"models_space", Sync},
    {"next_export_path", Sync},    {"open_eula", Sync},         {"open_external", Sync},
    {"open_url", Sync},            {"pick_folder", Async},      {"pick_save_path", Async},
    {"pick_video", Async},         {"pick_videos", Async},      {"platform_info", Sync},
    {"prefs_get", Sync},           {"prefs_set", Sync},         {"previews_dir", Sync},
    {"probe_content", Async},      {"probe_thumbs", Async},     {"probe_video", Async},
    {"project_get", Sync},         {"project_set", Sync},       {"run_upscale", Async},
    {"show_in_finder", Sync},      {"track", Sync},             {"track_error", Sync},
    {"updates_check", Async},      {"updates_install", Async},  {"updates_snooze", Sync},
    {"window_mode", Sync},
}};

}  // namespace

struct Responder::State {
    std::string command;
    Fn fn;
    std::atomic<bool> done{false};
    // Runs when the last Responder copy is released, on whichever thread releases it. If nobody
    // has replied or withheld, the caller still gets an error instead of waiting forever.
    ~State() {
        if (!done.exchange(true) && fn) {
            try {
                // Destructors are noexcept by default, so an exception leaving the callback here
                // would terminate the program; it is logged instead.
                fn(make_error(ErrorCode::Other, "command " + command + " ended without a reply"));
            } catch (...) {
                log::error("reply of " + command + " failed");
            }
        }
    }
};

Responder::Responder(std::string command, Fn fn) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->fn = std::move(fn);
}

void Responder::reply(Result<Json> result) const {
    // The exchange sets the flag and returns its old value in one step. When two threads reply
    // together, exactly one sees false and calls the callback.
    if (state_->done.exchange(true)) return;
    state_->fn(std::move(result));
}

// Setting the same flag silences both later replies and the destructor's fallback. As a result,
// replied() also returns true for a call that was withheld.
void Responder::withhold() const noexcept { state_->done.store(true); }

bool Responder::replied() const noexcept { return state_->done.load(); }

std::string not_available_text(std::string_view name) {
    return "command " + std::string(name) + " is not available yet";
}

std::span<const CommandSpec> command_specs() noexcept { return kSpecs; }

CommandTable::CommandTable() {
    entries_.reserve(kSpecs.size());
    for (const CommandSpec& spec : kSpecs) {
        const std::string_view name = spec.name;
        // The captured view refers to a string literal, so it stays valid after the constructor
        // returns. Entries are added only here, so pointers returned by find stay usable while the
        // table stays in place.
        entries_.push_back(CommandEntry{name, spec.mode,
                                        [name](CommandCall&) -> Result<Json> {
                                            return make_error(ErrorCode::Unsupported, not_available_text(name));
                                        },
                                        {}, {}});
    }
}

CommandEntry& CommandTable::entry(std::string_view name) {
    for (CommandEntry& e : entries_) {
        if (e.name == name) return e;
    }
    log::error("no command named " + std::string(name) + " in the table");
    QRV_CHECK(false);
    // Not reached, because the check above aborts; it only gives the function a return value on
    // this path.
    return entries_.front();
}

void CommandTable::set_body(std::string_view name, BlockingBody body, TaskFailureReply on_task_failure) {
    CommandEntry& e = entry(name);
    e.blocking = std::move(body);
    // One kind of body is cleared whenever the other is set, so an entry never holds both. Calling
    // this again without a failure reply also drops the earlier one.
    e.deferred = {};
    e.on_task_failure = std::move(on_task_failure);
}

void CommandTable::set_deferred_body(std::string_view name, DeferredBody body) {
    CommandEntry& e = entry(name);
    e.deferred = std::move(body);
    // Removes the blocking body, which is at least the constructor's placeholder.
    e.blocking = {};
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
    // Length first, then bytes: a name differing in case or by a blank never matches.
    for (const CommandEntry& e : entries_) {
        if (e.name.size() == name.size() && e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace qrv::shell

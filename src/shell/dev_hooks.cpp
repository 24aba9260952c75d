/*
 * Turns environment variables into timed events for the page. take_dev_vars copies the environment
 * into a plain struct, plan_dev_hooks maps that struct to delays and payloads without side
 * effects, and start_dev_hooks gives each planned hook its own thread. The planning can thus be
 * exercised without threads or a real environment. The harness check and the log command stand
 * apart from this path and read the environment at the time of the call.
 */
#include "shell/dev_hooks.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "shell/command_args.h"

namespace qrv::shell {

namespace {

using std::chrono::milliseconds;

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // Text that is not valid UTF-8 is treated as unset. The copy below matters because the pointer
    // from getenv can become invalid once the environment changes.
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<Json> parse_state(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    JsonReadOptions options;
    // With this off, a repeated key in hand-written state does not by itself make the text
    // unusable.
    options.reject_duplicate_keys = false;
    auto value = parse_json(*text, options);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

Json texts_json(const std::vector<std::string>& pieces) {
    Json list = Json::array();
    for (const auto& piece : pieces) list.push_back(piece);
    return list;
}

// Cut at every ":", keeping empty pieces.
std::vector<std::string> split_colons(const std::string& value) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto colon = value.find(':', start);
        // For the last piece `colon` is npos, and substr limits the huge length to what remains.
        // "a::b" gives "a", "" and "b", and an empty value gives one empty piece.
        pieces.push_back(value.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return pieces;
}

}  // namespace

DevVars take_dev_vars() {
    DevVars vars;
    vars.import_paths = env_text("QRV_IMPORT");
    vars.state = env_text("QRV_STATE");
    // This has to be read before the unsetenv below. A second call would find the variable gone
    // and return no auth value.
    vars.auth = env_text("QRV_AUTH");
    vars.models_apply = env_text("QRV_MODELS_APPLY");
    vars.export_path = env_text("QRV_EXPORT");
    // Only presence counts, so even an empty value or "0" turns the flag on.
    vars.preview = env_text("QRV_PREVIEW").has_value();
    vars.swatch = env_text("QRV_SWATCH").has_value();
    // The sign-in code stays in this process: ffmpeg, xdg-open and every other child inherit the
    // environment.
    ::unsetenv("QRV_AUTH");
    return vars;
}

std::vector<std::string> split_dev_list(const std::string& value) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        // Using the size instead of npos ends the loop, since `start` then becomes size + 1; npos
        // + 1 would wrap to 0 and start over. "a,,b" gives "a" and "b", and blanks around a piece
        // are kept.
        if (comma == std::string::npos) comma = value.size();
        if (comma > start) pieces.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

std::vector<DevHook> plan_dev_hooks(const DevVars& vars) {
    std::vector<DevHook> hooks;
    const std::optional<Json> state = parse_state(vars.state);
    if (vars.import_paths) {
        Json payload = Json::object();
        payload["paths"] = texts_json(split_dev_list(*vars.import_paths));
        // Missing or unparsable state is sent as null, so the key is present in every payload.
        payload["state"] = state.value_or(Json(nullptr));
        hooks.push_back({milliseconds(1500), {{"import-paths", std::move(payload)}}});
    }
    if (vars.auth) {
        const auto pieces = split_colons(*vars.auth);
        // Absent trailing pieces become empty strings and any beyond the third are ignored: "x:y"
        // gives action "x", email "y" and code "".
        auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
        Json payload = Json::object();
        payload["action"] = piece(0);
        payload["email"] = piece(1);
        payload["code"] = piece(2);
        hooks.push_back({milliseconds(2500), {{"dev-auth", std::move(payload)}}});
    }
    // With import paths the state already travels in that payload, so it is not sent twice. This
    // hook is queued after dev-auth yet fires before it, because each delay runs on its own
    // thread.
    if (!vars.import_paths && state) hooks.push_back({milliseconds(2000), {{"dev-state", *state}}});
    if (vars.models_apply) {
        Json payload = Json::object();
        payload["ids"] = texts_json(split_dev_list(*vars.models_apply));
        hooks.push_back({milliseconds(3000), {{"dev-models-apply", std::move(payload)}}});
    }
    if (vars.export_path || vars.preview) {
        // Export and preview share one hook because events within a hook are emitted in order. Two
        // hooks with the same delay would run on separate threads with no fixed order.
        DevHook hook{milliseconds(3500), {}};
        if (vars.export_path) {
            Json payload = Json::object();
            payload["output"] = *vars.export_path;
            hook.events.push_back({"dev-export", std::move(payload)});
        }
        if (vars.preview) hook.events.push_back({"dev-preview", Json::object()});
        hooks.push_back(std::move(hook));
    }
    return hooks;
}

bool wants_dev_window_size(const DevVars& vars) { return vars.import_paths.has_value() || vars.swatch; }

void start_dev_hooks(std::vector<DevHook> hooks, std::shared_ptr<catalog::EventSink> events) {
    for (auto& hook : hooks) {
        try {
            // The thread owns its hook and shares the sink, so nothing it uses depends on this
            // function's locals after it is detached.
            std::thread([hook = std::move(hook), events]() noexcept {
                try {
                    std::this_thread::sleep_for(hook.delay);
                    // An exception from one emit also skips the remaining events of the same hook.
                    // It must be caught inside the lambda, because leaving a noexcept function
                    // would terminate the program.
                    for (const auto& event : hook.events) events->emit(event.name, event.payload);
                } catch (...) {
                    // An event that cannot be emitted is dropped.
                }
            }).detach();
        } catch (const std::system_error& e) {
            log::error(std::string("failed to spawn thread: ") + e.what());
            std::abort();
        }
    }
}

bool dev_harness_active() { return env_text("QRV_IMPORT").has_value() || env_text("QRV_STATE").has_value(); }

Result<Json> dev_log(const Json& args) {
    // The argument is checked before QRV_LOG is looked at, so a missing or non-text msg is an
    // error even when logging is off.
    auto message = CommandArgs(args, "dev_log").text("msg");
    if (!message) return std::move(message).error();
    if (const auto file = env_text("QRV_LOG")) {
        // The file is opened and closed on every call, so each line is handed over before the
        // reply and a changed QRV_LOG takes effect at once.
        std::ofstream out(*file, std::ios::app | std::ios::binary);
        if (out) out << *message << '\n';
    }
    return Json(nullptr);
}

}  // namespace qrv::shell

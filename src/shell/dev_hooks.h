#pragma once
// Development hooks: QRV_* environment variables drive the interface without a user. Each hook
// sleeps a fixed time after start-up, emits its event(s) to the page and ends; QRV_LOG collects
// the interface's development log lines. With none of the variables set nothing happens.
//
// Order at start-up: take_dev_vars (first thing in main) -> plan_dev_hooks -> start_dev_hooks
// (end of the setup hook) -> events at 1.5 s ... 3.5 s, which the desktop holds until the page
// listens to them (a page that starts late still gets them, in the same order).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "catalog/event_sink.h"

namespace qrv::shell {

// The variables as read at start-up; each is set when present and valid UTF-8 (empty counts).
struct DevVars {
    std::optional<std::string> import_paths;  // QRV_IMPORT
    std::optional<std::string> state;         // QRV_STATE
    std::optional<std::string> auth;          // QRV_AUTH (carries a sign-in code: a secret)
    std::optional<std::string> models_apply;  // QRV_MODELS_APPLY
    std::optional<std::string> export_path;   // QRV_EXPORT
    bool preview = false;                     // QRV_PREVIEW
    bool swatch = false;                      // QRV_SWATCH
};

// Reads the variables and removes QRV_AUTH from the process environment, so the sign-in code
// never reaches a child process. Call once from main before any other thread starts.
[[nodiscard]] DevVars take_dev_vars();

// One hook thread: sleeps `delay` from its start, then emits each event in order.
struct DevEvent {
    std::string name;
    Json payload;
};
struct DevHook {
    std::chrono::milliseconds delay{0};
    std::vector<DevEvent> events;
};

// The hooks the variables ask for, in start order: import-paths (1.5 s), dev-auth (2.5 s),
// dev-state (2 s, only without QRV_IMPORT and for valid JSON), dev-models-apply (3 s),
// dev-export then dev-preview (3.5 s). Pure.
[[nodiscard]] std::vector<DevHook> plan_dev_hooks(const DevVars& vars);

// True when the window is to be sized to 1366 x 767 and centred (QRV_IMPORT or QRV_SWATCH).
[[nodiscard]] bool wants_dev_window_size(const DevVars& vars);

// Starts one detached thread per hook; each keeps `events` alive until it has emitted. Emission
// failures are the sink's to drop (the desktop's sink holds each event until the page listens to it).
// Aborts with "failed to spawn thread: ..." when a thread cannot be started.
void start_dev_hooks(std::vector<DevHook> hooks, std::shared_ptr<catalog::EventSink> events);

// "," lists: every non-empty piece exactly as written. Pure.
[[nodiscard]] std::vector<std::string> split_dev_list(const std::string& value);

// True while QRV_IMPORT or QRV_STATE is set: project_get answers null, project_set stores nothing.
// Reads the environment on every call.
[[nodiscard]] bool dev_harness_active();

// dev_log {msg}: appends msg and a line feed to the file named by QRV_LOG (created when missing).
// Without QRV_LOG, and on every file error, nothing happens. Replies null.
[[nodiscard]] Result<Json> dev_log(const Json& args);

}  // namespace qrv::shell

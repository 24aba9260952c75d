#pragma once
// The command table: the fixed set of commands the web interface may call, each with its mode and
// a body. Data flow: page -> bridge (desktop) -> invoke_handler (dispatcher.h) -> body -> Responder.
//
//   CommandTable table;                       // every name answers "not available" until set
//   table.set_body("app_version", [](CommandCall&) -> Result<Json> { return Json("0.2.0"); });
//
// Bodies read their own arguments with CommandArgs (command_args.h) from `call.args`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qrv::shell {

class AppHost;

// Sync: runs on the main thread inside the dispatcher. Async: runs on the worker pool.
enum class CommandMode { Sync, Async };

// One call from the page. The body may keep what it needs; async bodies own their copy.
struct CommandCall {
    std::string name;
    Json args;               // the call's argument value (normally an object)
    AppHost* host = nullptr; // events, media scope, window; outlives every call
    // Set by a body whose success must not be answered: the program restarts instead (an
    // installed update). A failure is still replied.
    bool withhold_success_reply = false;
};

// Takes exactly one reply, from any thread. Later replies are ignored; a Responder whose last
// copy goes away without a reply answers "command <name> ended without a reply".
class Responder {
public:
    using Fn = std::function<void(Result<Json>)>;
    Responder(std::string command, Fn fn);
    void reply(Result<Json> result) const;
    // Ends the call without any answer, also none at the last copy's end.
    void withhold() const noexcept;
    [[nodiscard]] bool replied() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A body that answers before it returns (sync on the main thread, async on a worker).
using BlockingBody = std::function<Result<Json>(CommandCall& call)>;
// A body that runs on the main thread, must not block, and replies later through the Responder
// (native dialogs: shown from the main thread, answered from their response signal).
using DeferredBody = std::function<void(CommandCall& call, Responder responder)>;
// The reply of an async command whose worker task failed (threw), given the runtime's text.
using TaskFailureReply = std::function<Result<Json>(const std::string& runtime_text)>;

struct CommandEntry {
    std::string_view name;
    CommandMode mode;
    BlockingBody blocking;  // set, or
    DeferredBody deferred;  // set (then blocking is empty)
    TaskFailureReply on_task_failure;  // optional, async only
};

class CommandTable {
public:
    // Every name of the table, each with a body that fails "command NAME is not available yet".
    CommandTable();

    // Replaces the body of `name`. A name outside the table is a bug (aborts).
    void set_body(std::string_view name, BlockingBody body, TaskFailureReply on_task_failure = {});
    void set_deferred_body(std::string_view name, DeferredBody body);

    // Exact, case-sensitive match; null when the name is not in the table.
    [[nodiscard]] const CommandEntry* find(std::string_view name) const noexcept;
    [[nodiscard]] std::span<const CommandEntry> entries() const noexcept { return entries_; }

private:
    CommandEntry& entry(std::string_view name);
    std::vector<CommandEntry> entries_;
};

// The names and modes of the table, in alphabetical order.
struct CommandSpec {
    std::string_view name;
    CommandMode mode;
};
[[nodiscard]] std::span<const CommandSpec> command_specs() noexcept;

// "command NAME is not available yet"
[[nodiscard]] std::string not_available_text(std::string_view name);

}  // namespace qrv::shell

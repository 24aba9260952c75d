/*
 * Looks a command up by name and runs its body on one of three paths. A deferred body gets the
 * Responder and replies itself, a sync body runs before the return, and an async body is posted to
 * the worker pool. The last two return a Result, which one helper turns into a reply or a withheld
 * one. An exception thrown on any path is caught and becomes an error reply.
 */
#include "shell/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>

#include "base/log.h"

namespace qrv::shell {
namespace {

std::atomic<std::uint64_t> g_task_counter{0};

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void answer(const CommandCall& call, const Responder& responder, Result<Json> result) {
    // An error is replied even when the call asks to withhold; the flag silences success alone.
    if (result && call.withhold_success_reply) {
        responder.withhold();
    } else {
        responder.reply(std::move(result));
    }
}

}  // namespace

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

bool invoke_handler(const CommandTable& table, WorkerPool& pool, CommandCall call, Responder responder) {
    const CommandEntry* entry = table.find(call.name);
    if (!entry) return false;

    if (entry->deferred) {
        try {
            entry->deferred(call, responder);
        } catch (...) {
            responder.reply(make_error(ErrorCode::Other, exception_text(std::current_exception())));
        }
        return true;
    }
    if (entry->mode == CommandMode::Sync) {
        try {
            answer(call, responder, entry->blocking(call));
        } catch (...) {
            const std::string text = exception_text(std::current_exception());
            log::error("command " + call.name + " failed: " + text);
            responder.reply(make_error(ErrorCode::Other, text));
        }
        return true;
    }
    const std::uint64_t task_id = ++g_task_counter;
    // The call must outlive this function, so the task shares ownership of it. The entry stays a
    // bare pointer: the table must outlive every queued task.
    auto owned = std::make_shared<CommandCall>(std::move(call));
    pool.post([entry, owned, responder, task_id]() noexcept {
        try {
            answer(*owned, responder, entry->blocking(*owned));
        } catch (...) {
            const std::string text = "task " + std::to_string(task_id) + " panicked: " +
                                     exception_text(std::current_exception());
            log::error("command " + owned->name + ": " + text);
            // If the hook itself throws, control falls through to the plain error reply below.
            if (entry->on_task_failure) {
                try {
                    responder.reply(entry->on_task_failure(text));
                    return;
                } catch (...) {
                }
            }
            responder.reply(make_error(ErrorCode::Other, text));
        }
    });
    return true;
}

}  // namespace qrv::shell

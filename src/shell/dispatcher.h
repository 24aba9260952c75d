#pragma once
// invoke_handler: the one native entry for calls from the web interface. Called on the main
// thread by the desktop bridge; sync commands run and reply before it returns, async ones are
// posted to the worker pool and reply from there (the Responder hands the reply to the main loop).

#include <string>
#include <string_view>

#include "shell/command_table.h"
#include "shell/worker_pool.h"

namespace qrv::shell {

// Runs or starts the command `call.name`. False, without replying, when the name is not in the
// table (the bridge then replies not_found_text). A body that throws replies with an error:
// "task N panicked: WHAT" for async commands (or the entry's on_task_failure reply), the text
// of the exception for sync ones. Main thread only.
bool invoke_handler(const CommandTable& table, WorkerPool& pool, CommandCall call, Responder responder);

// "command NAME not found"
[[nodiscard]] std::string not_found_text(std::string_view name);

}  // namespace qrv::shell

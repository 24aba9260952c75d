#pragma once
// Bodies of the update commands: the release check, the snooze date, and the self-update that
// ends in a restart. GTK-free; the desktop program supplies the channel and the restart.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace qrv::shell {

class CommandTable;
struct CommandCall;

// updates_check {ignoreSnooze}: UpdatesInfo of the feed at prefs' releases_url. Blocking (one
// request of at most 10 s, none while snoozed); any thread.
[[nodiscard]] Result<Json> updates_check_command(const Json& args, const std::string& version,
                                                 const std::filesystem::path& app_data);

// updates_snooze {days}: stores midnight UTC `days` days after today (36500 when days < 1) as
// update_snooze_until and replies null; the save's error text otherwise. Main thread.
[[nodiscard]] Result<Json> updates_snooze_command(const Json& args, const std::filesystem::path& app_data,
                                                  std::int64_t now_unix);

// What updates_install needs of the running program.
struct UpdateInstallEnv {
    std::string version;                       // the running version
    std::string public_key;                    // the build's update key; empty: no installs
    std::filesystem::path app_data;
    std::filesystem::path executable;          // empty when the running program's file is unknown
    // Delivers one UpdateProgress on the page's channel; undeliverable messages are dropped.
    std::function<void(const Json& message)> send_progress;
    // Asks the program to end its loop, clean up and start `program` in its place. Any thread.
    std::function<void(const std::filesystem::path& program)> request_restart;
};

// updates_install: gate, install, then request_restart. Failures are the reply; a success is
// never answered (`call.withhold_success_reply`): the program restarts instead. Blocking; worker
// thread.
[[nodiscard]] Result<Json> updates_install_command(const UpdateInstallEnv& env, CommandCall& call);

// Registers updates_check and updates_snooze (running version QRV_VERSION, prefs in
// app_data_dir). updates_install needs the running program's restart: the desktop registers it.
void register_update_commands(CommandTable& table);

}  // namespace qrv::shell

#pragma once
// qrv_cli: one invocation runs one command. Everything is printed to stderr; stdout stays empty.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/options.h"

namespace qrv::cli {

// Dispatches on the first word (`args` excludes the program name). The value is the process
// exit status for commands that end with their own usage line (1), else 0.
[[nodiscard]] Result<int> run_cli(const std::vector<std::string>& args);

// The process entry: runs run_cli, prints "Error: ..." with the cause chain on failure.
// Returns the exit status.
int cli_entry(const std::vector<std::string>& args) noexcept;

// The upscale command (the words after "upscale", or all words when the first is an option); "-h"
// or "--help" prints the banner and the usage text and succeeds.
[[nodiscard]] Status cmd_upscale(const std::vector<std::string>& words);

struct CliDirs {
    std::filesystem::path app_data;
    std::filesystem::path models;
    std::optional<std::filesystem::path> part_records;  // where running exports are recorded
};
// QRV_APP_DATA when set, else the per-user data folder + "co.qorvin.qrv" (relative
// "co.qorvin.qrv" when no home is known, and then no part records); the models folder from
// prefs.json there. Never fails.
[[nodiscard]] CliDirs cli_app_dirs();

// Writes text to stderr unchanged; a failure to write is ignored.
void print(const std::string& text) noexcept;

}  // namespace qrv::cli

#pragma once
// ffmpeg and ffprobe live beside the program (the build links them into its bin folder). Nothing
// is cached: every call searches again.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace qrv::media {

// A program to start with its arguments; callers append arguments and pick the standard streams.
struct ToolCommand {
    std::filesystem::path program;
    std::vector<std::string> args;

    // program followed by args, for platform::ChildProcess::spawn.
    [[nodiscard]] std::vector<std::string> argv() const;
};

// Where a tool may lie: the folder joined with the tool name, or nothing without a folder.
[[nodiscard]] std::vector<std::filesystem::path> tool_candidates(
    std::string_view tool, const std::optional<std::filesystem::path>& program_dir);

// The first candidate that is an existing regular file (links followed), else the missing-tool
// error "{tool} is missing from the app (looked for {candidates}); reinstall Qorvin (developers:
// run scripts/setup, then scripts/build)". Candidates whose attributes cannot be read are skipped.
[[nodiscard]] Result<std::filesystem::path> first_existing_tool(
    std::string_view tool, const std::vector<std::filesystem::path>& candidates);

// Locates "ffmpeg" or "ffprobe" in `tool_dir`, by default the running program's folder, and gives
// a command without arguments. Thread-safe.
[[nodiscard]] Result<ToolCommand> tool_command(
    std::string_view tool, const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// Runs a located tool to its end, stdin /dev/null, both outputs captured, `files` passed to it
// (SpawnOptions::files); one still running after `time_limit` is killed: "{tool} did not finish
// within {N} s" (ErrorCode::Process). Fails with the start error otherwise. Blocks.
[[nodiscard]] Result<platform::CapturedOutput> run_tool(const ToolCommand& command, std::chrono::seconds time_limit,
                                                        const std::vector<int>& files = {});

// A path as handed to ffmpeg/ffprobe: made absolute, so a name starting with "-" is never read as
// an option and a name with "proto:" in it is never read as a protocol URL.
[[nodiscard]] std::string tool_path_arg(const std::string& path);

}  // namespace qrv::media

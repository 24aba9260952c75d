/*
 * Finds a command-line tool and runs it. A tool name and a folder become candidate paths, the
 * first real file among them becomes a ToolCommand, and run_tool starts it with the arguments the
 * caller has since put in args. Failures come back as Result errors.
 */
#include "media/tool_location.h"

#include <system_error>

#include "platform/process.h"

namespace qrv::media {
namespace fs = std::filesystem;

std::vector<std::string> ToolCommand::argv() const {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    out.push_back(program.string());
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::vector<fs::path> tool_candidates(std::string_view tool, const std::optional<fs::path>& program_dir) {
    // With an empty list first_existing_tool goes straight to its missing-tool error, so an
    // unknown folder needs no error of its own.
    if (!program_dir) return {};
    return {*program_dir / fs::path(std::string(tool))};
}

Result<fs::path> first_existing_tool(std::string_view tool, const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && !ec) return candidate;
    }
    std::string looked;
    for (const auto& candidate : candidates) {
        if (!looked.empty()) looked += ", ";
        looked += candidate.string();
    }
    return make_error(ErrorCode::NotFound,
                      std::string(tool) + " is missing from the app (looked for " + looked +
                          "); reinstall Qorvin (developers: run scripts/setup, then scripts/build)");
}

Result<ToolCommand> tool_command(std::string_view tool, const std::optional<fs::path>& tool_dir) {
    std::optional<fs::path> dir = tool_dir;
    if (!dir) {
        // A folder the caller gave is searched alone, with no fallback to the program's own.
        if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) dir = exe->parent_path();
    }
    auto program = first_existing_tool(tool, tool_candidates(tool, dir));
    if (!program) return program.error();
    return ToolCommand{std::move(*program), {}};
}

Result<platform::CapturedOutput> run_tool(const ToolCommand& command, std::chrono::seconds time_limit,
                                          const std::vector<int>& files) {
    platform::SpawnOptions options;
    options.in = platform::Stdio::Null;
    options.files = files;
    auto output = platform::run_and_capture(command.argv(), options, nullptr, time_limit);
    // The time-out is recognised only by how its message begins, so this prefix must match the
    // wording of run_and_capture.
    if (!output && output.error().message.starts_with("timed out")) {
        return make_error(ErrorCode::Process, command.program.filename().string() + " did not finish within " +
                                                  std::to_string(time_limit.count()) + " s");
    }
    return output;
}

std::string tool_path_arg(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    // The file need not exist: in /data, "-clip.mp4" becomes "/data/-clip.mp4". On failure the
    // path goes back unchanged.
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    return absolute.string();
}

}  // namespace qrv::media

#pragma once
// The shell's own small commands: app_version, platform_info, probe_video, project_get,
// project_set and window_mode. Plain functions over JSON arguments; the dispatcher runs them on
// the main thread, except probe_video, which waits for ffprobe and runs on the worker pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/app_host.h"

namespace qrv::shell {

class CommandTable;

// The program's version text ("0.2.0"). Never fails.
[[nodiscard]] Json app_version();
// {"os": "linux", "arch": "x86_64"}. Never fails.
[[nodiscard]] Json platform_info();

// Reads `path` and `restoring`; runs ffprobe, opens the file to the media server and replies
// VideoInfo. A failed probe is reported to analytics as "import_failed" unless restoring.
// Blocking (up to ffprobe's time limit); any thread.
[[nodiscard]] Result<Json> probe_video(const Json& args, AppHost& host);
// The VideoInfo record: width, height, fps, duration_secs, total_frames, playable, codec, and
// start_secs: where the first picture stands on the file's timeline (a picture may start after its
// sound), so that the player finds frame n at start_secs + n / fps.
[[nodiscard]] Json video_info_json(std::uint64_t width, std::uint64_t height, const std::string& fps,
                                   double duration_secs, std::uint64_t total_frames, bool playable,
                                   const std::string& codec, double start_secs = 0.0);
// The extension of the file name of `path`, lower-cased; empty without one (".hidden", "..").
[[nodiscard]] std::string container_of(std::string_view path);

// The value stored in <app_data>/project.json, or null when missing, unusable or not JSON. Never
// fails and never blocks: only a regular file of at most kDataFileLimit bytes is read. A file that
// is there but unusable (not JSON, a folder, a FIFO or device, too large, unreadable) is renamed to
// the first free project.corrupt.json, project.corrupt-2.json, ... so that the next save does not
// overwrite it, with one log line naming the reason.
[[nodiscard]] Json project_get(const std::filesystem::path& app_data);
// Reads `project`; writes it as compact JSON to <app_data>/project.json through a temporary
// file renamed over it (never truncated in place). Refuses, keeping the saved one, a project that
// project_get would not read back ("The project could not be saved: it is larger than 16 MiB");
// else fails with the OS error text.
[[nodiscard]] Result<Json> project_set(const Json& args, const std::filesystem::path& app_data);

// "activation" (exact) -> 685x447 fixed; anything else -> 1366x767, minimum 1180x700, resizable.
[[nodiscard]] WindowLayout window_layout_for(std::string_view mode);
// Reads `mode` and applies its layout through the host.
[[nodiscard]] Result<Json> window_mode(const Json& args, AppHost& host);

// Sets the bodies above into the table.
void register_project_commands(CommandTable& table);

}  // namespace qrv::shell

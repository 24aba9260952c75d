/*
 * Answers the page's questions about the program and its videos, keeps the saved project and
 * switches the window layout. The bodies take their arguments, data folder or AppHost as
 * parameters, and the registration at the end binds them to the command table with the real ones.
 * Saving and loading a project share one reading rule, so a text that could not be loaded again is
 * refused before it replaces the stored one. Errors from lower layers are mostly rebuilt from code
 * and message alone.
 */
#include "shell/project_commands.h"

#include <algorithm>
#include <cctype>

#include "base/file_io.h"
#include "media/video_probe.h"
#include "platform/file_aside.h"
#include "settings/prefs.h"
#include "shell/command_args.h"
#include "shell/command_table.h"
#include "shell/dev_hooks.h"
#include "telemetry/telemetry.h"

namespace qrv::shell {
namespace fs = std::filesystem;

// QRV_VERSION is a macro, so the text is fixed when the program is built.
Json app_version() { return Json(std::string(QRV_VERSION)); }

Json platform_info() {
    Json info = Json::object();
    info["os"] = "linux";
    info["arch"] = "x86_64";
    return info;
}

// Gives the lower-case extension without its dot, or an empty text. "/a/Clip.MOV" gives "mov" and
// "x.tar.gz" gives "gz".
std::string container_of(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    // The folder part goes first, so a dot in "/a.b/clip" is not taken for an extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return {};
    const std::size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden name, not an extension: ".mp4" gives an empty text.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes of a UTF-8 name can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

Json video_info_json(std::uint64_t width, std::uint64_t height, const std::string& fps, double duration_secs,
                     std::uint64_t total_frames, bool playable, const std::string& codec, double start_secs) {
    Json info = Json::object();
    info["width"] = width;
    info["height"] = height;
    // Kept as text, since ffprobe states rates as fractions such as 30000/1001, which a decimal
    // would round.
    info["fps"] = fps;
    info["duration_secs"] = duration_secs;
    info["total_frames"] = total_frames;
    info["playable"] = playable;
    info["codec"] = codec;
    info["start_secs"] = start_secs;
    return info;
}

Result<Json> probe_video(const Json& args, AppHost& host) {
    const CommandArgs a(args, "probe_video");
    auto path = a.text("path");
    if (!path) return path.error();
    auto restoring = a.boolean("restoring");
    if (!restoring) return restoring.error();

    auto probe = media::run_ffprobe(*path);
    if (!probe) {
        const std::string text = probe.error().message;
        // A failure while restoring is still returned, but not counted as a failed import. The
        // event carries the container and an error class, not the path.
        if (!*restoring) {
            Json props = Json::object();
            props["container"] = container_of(*path);
            props["error_code"] = telemetry::classify_command_error("probe_video", probe.error());
            telemetry::track_event("import_failed", std::move(props));
        }
        return make_error(probe.error().code, text);
    }
    // Asked only after a successful probe and before the reply, so the page gets no video info for
    // a file the host refused.
    if (auto allowed = host.allow_media_file(*path); !allowed) {
        return make_error(allowed.error().code, allowed.error().message);
    }
    return video_info_json(probe->width, probe->height, probe->r_frame_rate, probe->duration, probe->frames,
                           media::is_playable(*probe, "windows"), probe->codec_name, probe->start_secs);
}

namespace {

// One reader's rules for project.json: what project_set writes, project_get reads back.
constexpr std::uint64_t kProjectLimit = kDataFileLimit;

// The project in `text` as project_get reads it: JSON of at most kProjectLimit bytes. Fails with
// the reason in plain words.
Result<Json> read_project_text(std::string_view text) {
    // A text of exactly the limit passes. The shift by 20 divides by 1,048,576 to state the limit
    // in MiB.
    if (text.size() > kProjectLimit) {
        return make_error(ErrorCode::Invalid, "it is larger than " + std::to_string(kProjectLimit >> 20) + " MiB");
    }
    // Repeated keys are tolerated, while a leading byte order mark makes the text invalid.
    return parse_json(text, JsonReadOptions{.reject_duplicate_keys = false, .reject_bom = true});
}

}  // namespace

Json project_get(const fs::path& app_data) {
    const fs::path file = app_data / "project.json";
    auto bytes = read_regular_file(file, kProjectLimit);
    // A read failure is reported apart from bad content, and both reply null, so the page sees the
    // same as when no project is stored.
    if (!bytes) {
        platform::report_read_fault(file, bytes.error());
        return nullptr;
    }
    auto value = read_project_text(*bytes);
    if (!value) {
        // The interface starts an empty project and saves it soon: move the unusable one out of its way.
        platform::report_invalid_file(file, "is not valid JSON (" + value.error().message + ")");
        return nullptr;
    }
    return std::move(*value);
}

Result<Json> project_set(const Json& args, const fs::path& app_data) {
    const CommandArgs a(args, "project_set");
    auto project = a.json("project");
    if (!project) return project.error();
    // The check runs on the very text that will be written, so the size limit applies to the
    // compact form and not to what the page sent.
    const std::string text = to_compact_json(*project);
    // Written, it would be set aside as unusable at the next start: the saved one stays instead.
    if (auto readable = read_project_text(text); !readable) {
        return make_error(ErrorCode::Invalid, "The project could not be saved: " + readable.error().message);
    }
    // The folder must exist before the write, and may not on a first start.
    if (auto made = create_folders(app_data); !made) return make_error(made.error().code, made.error().message);
    if (auto written = write_file_atomic(app_data / "project.json", text); !written) {
        return make_error(written.error().code, written.error().message);
    }
    return Json(nullptr);
}

WindowLayout window_layout_for(std::string_view mode) {
    // Matches this one word exactly. Any other mode, an empty or misspelt one included, gets the
    // second layout, so window_mode never fails over an unknown name.
    if (mode == "activation") return WindowLayout{685, 447, 685, 447, false};
    return WindowLayout{1180, 700, 1366, 767, true};
}

Result<Json> window_mode(const Json& args, AppHost& host) {
    const CommandArgs a(args, "window_mode");
    auto mode = a.text("mode");
    if (!mode) return mode.error();
    if (auto applied = host.set_window_layout(window_layout_for(*mode)); !applied) {
        return make_error(applied.error().code, applied.error().message);
    }
    return Json(nullptr);
}

// Only fills in bodies by name. Two of them dereference call.host, so a call to probe_video or
// window_mode must carry a host.
void register_project_commands(CommandTable& table) {
    table.set_body("app_version", [](CommandCall&) -> Result<Json> { return app_version(); });
    table.set_body("platform_info", [](CommandCall&) -> Result<Json> { return platform_info(); });
    table.set_body("probe_video", [](CommandCall& call) { return probe_video(call.args, *call.host); });
    // Under the development harness the saved project is neither read nor written.
    table.set_body("project_get", [](CommandCall&) -> Result<Json> {
        if (dev_harness_active()) return Json(nullptr);
        return project_get(settings::app_data_dir());
    });
    table.set_body("project_set", [](CommandCall& call) -> Result<Json> {
        // Replies null just as a real save does, so the page carries on as if the project were
        // stored.
        if (dev_harness_active()) return Json(nullptr);
        return project_set(call.args, settings::app_data_dir());
    });
    table.set_body("window_mode", [](CommandCall& call) { return window_mode(call.args, *call.host); });
}

}  // namespace qrv::shell

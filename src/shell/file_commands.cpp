/*
 * Checks the page's arguments, then works on preview clips and export names or hands a file or
 * address to the desktop. Each command reads its arguments first and returns the first argument
 * error before touching the disk. Files for the default program pass through one helper that makes
 * the path absolute, while the licences text goes to a viewer of its own. The two commands that
 * open shipped files get the folder from a callable, so a caller can supply another one.
 */
#include "shell/file_commands.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "base/file_io.h"
#include "jobs/job_checks.h"
#include "jobs/part_file.h"
#include "platform/process.h"
#include "settings/desktop_helpers.h"
#include "settings/prefs.h"
#include "shell/command_args.h"
#include "shell/menu_model.h"

namespace qrv::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kVideoExtensions = {"webm", "mp4", "mov", "m4v", "mkv", "avi", "wmv"};

// The page sends the ids of the previews it drops, and the outputs of its queued exports: one
// each per job of its queue, which holds jobs the user started one by one (or one per imported
// video). Both commands run on the main thread.
constexpr std::size_t kMaxPreviewIds = 10000;
// Bounds the list of paths in next_export_path; a longer one is refused as an argument error, not
// cut short.
constexpr std::size_t kMaxReservedPaths = 10000;

// Changes A-Z alone, whatever the locale, so bytes of a UTF-8 name pass through unaltered.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A path text handed to xdg-open always starts with "/": never an option, never an address.
Status open_file_absolute(const fs::path& path) {
    // The error_code form reports a failure as a value; a relative path is completed from the
    // current working directory.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return io_error(ec);
    return settings::open_with_default_app(absolute.string());
}

}  // namespace

Result<Json> previews_dir(const Json&) {
    const fs::path folder = settings::app_data_dir() / "previews";
    if (auto made = create_folders(folder); !made) return std::move(made).error();
    return Json(folder.string());
}

Result<Json> delete_previews(const Json& args) {
    auto ids = CommandArgs(args, "delete_previews").texts("ids", kMaxPreviewIds);
    if (!ids) return std::move(ids).error();
    const fs::path folder = settings::app_data_dir() / "previews";
    for (const auto& id : *ids) {
        // Empty for an id that is not acceptable. Such an id is skipped and the rest of the list
        // still goes on.
        const auto clip = jobs::preview_file_path(folder, id);
        if (!clip) continue;
        std::error_code ec;
        // A clip that is already gone is no error here, and a real failure lands in ec, which is
        // not read. The part file is therefore tried whatever happened to the clip.
        fs::remove(*clip, ec);
        fs::remove(jobs::part_file_path(*clip), ec);
    }
    return Json(nullptr);
}

Result<Json> next_export_path(const Json& args) {
    const CommandArgs a(args, "next_export_path");
    auto dir = a.text("dir");
    if (!dir) return std::move(dir).error();
    auto stem = a.text("stem");
    if (!stem) return std::move(stem).error();
    auto model = a.text("model");
    if (!model) return std::move(model).error();
    auto ext = a.text("ext");
    if (!ext) return std::move(ext).error();
    auto reserved = a.texts("reserved", kMaxReservedPaths);
    if (!reserved) return std::move(reserved).error();
    // The reserved paths are passed along with the name parts because queued exports may have no
    // file on disk yet.
    return Json(jobs::next_free_export_path(*dir, *stem, *model, *ext, *reserved));
}

Result<Json> open_url(const Json& args) {
    auto url = CommandArgs(args, "open_url").text("url");
    if (!url) return std::move(url).error();
    (void)settings::open_http_url(*url);
    return Json(nullptr);
}

bool is_openable_video(const fs::path& path) {
    const std::string ext = path.extension().string();
    // Needs the dot and at least one character: "clip." gives "." and is refused, and so is
    // ".mp4", which the standard library treats as a name without extension.
    if (ext.size() < 2) return false;
    // "Clip.MP4" gives ".MP4", then "mp4" once the dot is dropped, which matches the list.
    const std::string lower = ascii_lower(ext.substr(1));
    if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), lower) == kVideoExtensions.end()) return false;
    std::error_code ec;
    // With ec given, a missing or unreadable path yields false instead of an exception.
    return fs::is_regular_file(path, ec);
}

Result<Json> open_external(const Json& args) {
    auto path = CommandArgs(args, "open_external").text("path");
    if (!path) return std::move(path).error();
    // A refused file and a failed start both end in the same null reply, so the page cannot tell
    // them from success.
    if (!path->empty() && is_openable_video(*path)) (void)open_file_absolute(*path);
    return Json(nullptr);
}

Result<fs::path> resource_dir() {
    const auto program = platform::executable_path();
    // Both an unknown program path and one without a folder part give the same NotFound error.
    if (!program || !program->has_parent_path()) {
        return make_error(ErrorCode::NotFound, "cannot locate the program's resource folder");
    }
    return program->parent_path();
}

Result<Json> open_eula(const Json&, const std::function<Result<fs::path>()>& resources) {
    auto folder = resources();
    if (!folder) return std::move(folder).error();
    const fs::path eula = *folder / "eula.html";
    std::error_code ec;
    if (!fs::is_regular_file(eula, ec)) return make_error(ErrorCode::NotFound, "missing " + eula.string());
    // Unlike open_external, this one passes a start failure on to the caller.
    if (auto opened = open_file_absolute(eula); !opened) return std::move(opened).error();
    return Json(nullptr);
}

Status open_licences(const std::function<Result<fs::path>()>& resources) {
    auto folder = resources();
    if (!folder) return std::move(folder).error();
    return settings::open_in_notepad(*folder / kLicencesFileName);
}

}  // namespace qrv::shell

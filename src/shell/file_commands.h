#pragma once
// The file, folder and URL commands: the previews folder, deleting preview clips, free export
// names, and handing addresses, exports and the licence agreement to the desktop. All run on the
// main thread, keep no state and take no lock; only starting a program (xdg-open) is done, never
// waited for.

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "base/result.h"

namespace qrv::shell {

// previews_dir: <app data>/previews, created with its parents. Fails with the I/O error's text.
[[nodiscard]] Result<Json> previews_dir(const Json& args);

// delete_previews {ids}: deletes <previews>/<id>.mp4 and its part file for each acceptable id
// (A-Z a-z 0-9 _ -); other ids and every deletion failure are skipped. Replies null. More than
// 10,000 ids are an argument error.
[[nodiscard]] Result<Json> delete_previews(const Json& args);

// next_export_path {dir, stem, model, ext, reserved}: the first free "<stem>_<n>[_<model>].<ext>"
// in dir. Looks at the disk only. More than 10,000 reserved paths are an argument error.
[[nodiscard]] Result<Json> next_export_path(const Json& args);

// open_url {url}: an http(s) address goes to the default browser; anything else is refused.
// Replies null whatever happened.
[[nodiscard]] Result<Json> open_url(const Json& args);

// True for a plain file (links followed) whose extension, ASCII lower-cased, is a video type the
// default player is trusted with: webm mp4 mov m4v mkv avi wmv.
[[nodiscard]] bool is_openable_video(const std::filesystem::path& path);

// open_external {path}: opens a file passing is_openable_video with the default program (as an
// absolute path); anything else is skipped. Replies null whatever happened.
[[nodiscard]] Result<Json> open_external(const Json& args);

// The program's resource folder: the folder holding the running program (the build copies
// eula.html there).
[[nodiscard]] Result<std::filesystem::path> resource_dir();

// open_eula: opens <resources>/eula.html with the default program. Fails with "missing {path}"
// when it is not a plain file, or with the start failure's text. `resources` is resource_dir by
// default.
[[nodiscard]] Result<Json> open_eula(const Json& args,
                                     const std::function<Result<std::filesystem::path>()>& resources = resource_dir);

// Help › Open source licences: opens <resources>/oss-licenses.txt (which the build copies there)
// in the desktop's viewer without waiting. Fails with the resource folder's error, starting
// nothing, or with the start failure's text. `resources` is resource_dir by default.
[[nodiscard]] Status open_licences(const std::function<Result<std::filesystem::path>()>& resources = resource_dir);

}  // namespace qrv::shell

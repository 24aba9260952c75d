/*
 * Decides whether a folder may be treated as a bundle by comparing its contents with the list in
 * its marker file. The marker is parsed first, and each listed path must stay inside the folder.
 * The folder is then walked, and an entry passes only if it is listed, lies under a listed folder,
 * leads to a listed path or is the marker itself. Everything else is collected and named in the
 * error.
 */
#include "update/bundle_marker.h"

#include <algorithm>
#include <set>

#include "base/file_io.h"
#include "base/json.h"

namespace qrv::update {
namespace fs = std::filesystem;
namespace {

Error marker_error(std::string reason) { return make_error(ErrorCode::Parse, std::move(reason)); }

// Checks the path part by part: "runtime/lib.so" passes, while "/etc", "a//b", "a/" and "a/../b"
// fail. It looks at the text only and never touches the disk.
bool is_path_inside(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        // Without a further slash find gives npos, which min turns into the end of the text, so
        // the last part is checked too.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// "a", "a and b", "a, b and c", "a, b, c and 2 more".
std::string list_names(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 3;
    const std::size_t shown = names.size() > kShown ? kShown : names.size();
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        // "and" joins the last two names only when all are shown; five names give "a, b, c and 2
        // more".
        if (i > 0) text += (i + 1 == shown && names.size() == shown) ? " and " : ", ";
        text += names[i];
    }
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

Error not_bundle(std::string reason) { return make_error(ErrorCode::Invalid, std::move(reason)); }

}  // namespace

Result<BundleMarker> parse_bundle_marker(std::string_view text) {
    auto document = parse_json(text);
    if (!document) return marker_error(document.error().message);
    if (!document->is_object()) return marker_error("not a map");
    const Json* bundle = json_at(*document, {"bundle"});
    if (!bundle || !bundle->is_string() || bundle->get<std::string>() != kBundleName) {
        return marker_error("bundle is not \"" + std::string(kBundleName) + "\"");
    }
    const Json* files = json_at(*document, {"files"});
    if (!files || !files->is_array()) return marker_error("files is not a list of texts");
    BundleMarker marker;
    for (const Json& file : *files) {
        if (!file.is_string()) return marker_error("files is not a list of texts");
        std::string path = file.get<std::string>();
        if (!is_path_inside(path)) {
            return marker_error("files holds " + to_compact_json(file) + ", which is not a path inside the folder");
        }
        marker.files.push_back(std::move(path));
    }
    return marker;
}

Status check_bundle_folder(const fs::path& folder, const fs::path& program_name) {
    const std::string marker_name(kBundleMarkerName);
    auto text = read_regular_file(folder / marker_name, kSettingsFileLimit);
    // A missing marker gets its own wording, apart from one that exists but cannot be read.
    if (!text && text.error().code == ErrorCode::NotFound) return not_bundle("it has no " + marker_name);
    if (!text) return not_bundle("its " + marker_name + " cannot be read (" + text.error().message + ")");
    auto marker = parse_bundle_marker(*text);
    if (!marker) return not_bundle("its " + marker_name + " is not valid (" + marker.error().message + ")");
    const std::set<std::string> owned(marker->files.begin(), marker->files.end());
    if (!owned.contains(program_name.string())) {
        return not_bundle("its " + marker_name + " does not list " + program_name.string());
    }
    std::set<std::string> on_the_way;
    for (const auto& file : owned) {
        // Collects each parent folder of a listed path: "runtime/lib/x.so" adds "runtime/lib" and
        // "runtime". The paths are relative, so the loop ends at an empty parent.
        for (fs::path up = fs::path(file).parent_path(); !up.empty(); up = up.parent_path()) {
            on_the_way.insert(up.generic_string());
        }
    }

    std::vector<std::string> strangers;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);  // links to folders are listed, not entered
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        // An owned folder comes whole and a strange one is named once: neither is entered.
        if (owned.contains(name) || name == marker_name) {
            it.disable_recursion_pending();
            continue;
        }
        // Such a folder is entered, since only some of its contents may be listed. It must be a
        // real directory: symlink_status does not follow links, so a link named "runtime" counts
        // as a stranger.
        if (on_the_way.contains(name) && it->symlink_status(ec).type() == fs::file_type::directory) continue;
        // The type query above shares ec with the walk, so its failure ends the check as
        // unreadable instead of naming the entry a stranger.
        if (ec) break;
        strangers.push_back(name);
        it.disable_recursion_pending();
    }
    if (ec) return not_bundle("it cannot be read (" + io_error_text(ec) + ")");
    if (!strangers.empty()) {
        // Directory order is unspecified; sorting makes the message the same for the same
        // contents.
        std::sort(strangers.begin(), strangers.end());
        return not_bundle("it holds " + list_names(strangers) + ", which its " + marker_name + " does not list");
    }
    return {};
}

}  // namespace qrv::update

#include "shell/media_commands.h"

#include <optional>

#include "catalog/model_files.h"
#include "catalog/model_resolution.h"
#include "jobs/content_probe.h"
#include "media/source_file.h"
#include "settings/prefs.h"
#include "shell/command_args.h"

namespace qrv::shell {
namespace fs = std::filesystem;

namespace {

// The page asks for 10 for its film strip; on a long clip each is an ffmpeg run of its own, and
// the list of sample times is made before the first one starts.
constexpr std::uint64_t kMaxThumbnails = 100;

// The outermost message alone: the interface shows it as it is.
Error outermost(const Error& error) { return make_error(error.code, error.message); }

}  // namespace

Result<Json> probe_thumbs(const Json& args) {
    const CommandArgs a(args, "probe_thumbs");
    auto path = a.text("path");
    if (!path) return std::move(path).error();
    auto count = a.u64_within("count", 0, kMaxThumbnails);
    if (!count) return std::move(count).error();
    auto source = media::SourceFile::open(*path);
    if (!source) return outermost(source.error());
    auto thumbs = jobs::extract_thumbnails(*source, *count);
    if (!thumbs) return outermost(thumbs.error());
    return Json(*thumbs);
}

Result<Json> probe_content(const Json& args) {
    auto path = CommandArgs(args, "probe_content").text("path");
    if (!path) return std::move(path).error();
    const fs::path app_data = settings::app_data_dir();
    const fs::path models = catalog::models_folder(app_data, settings::load_prefs(app_data));
    std::optional<fs::path> detector;
    // A detector that is not in the catalogue or not installed only means no face pass.
    if (auto resolved = catalog::resolve_model(app_data, models, "face-detector", 1)) detector = resolved->path;
    auto source = media::SourceFile::open(*path);
    if (!source) return outermost(source.error());
    auto content = jobs::classify_content(*source, detector);
    if (!content) return outermost(content.error());
    return Json(std::string(jobs::content_class_name(*content)));
}

}  // namespace qrv::shell

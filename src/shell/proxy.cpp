#include "shell/proxy.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/log.h"
#include "jobs/job_registry.h"
#include "media/ffmpeg_args.h"
#include "media/tool_location.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/process.h"
#include "settings/prefs.h"
#include "shell/command_args.h"

namespace qrv::shell {
namespace fs = std::filesystem;

namespace {

std::mutex& proxy_lock() {
    static std::mutex lock;
    return lock;
}

bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::int64_t mtime_seconds(const fs::file_time_type& time) {
    const auto since_epoch = fs::file_time_type::clock::to_sys(time).time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string cannot_prepare(const std::string& source) {
    const fs::path name = fs::path(source).filename();
    const bool usable = !name.empty() && name != "." && name != "..";
    return "can't prepare " + (usable ? name.string() : source) + " for playback";
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

std::string proxy_key(const std::string& path_text, std::uint64_t size, std::int64_t mtime_secs) {
    const std::string text = path_text + "|" + std::to_string(size) + "|" + std::to_string(mtime_secs < 0 ? 0 : mtime_secs);
    return sha256_hex(text).substr(0, 16);
}

Result<fs::path> proxy_path_for(const std::string& source, const fs::path& proxies) {
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (ec) return media::source_open_error(source, io_error(ec));
    if (!fs::exists(status)) {
        return media::source_open_error(source, io_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    const std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(source, ec) : 0;
    if (ec) return io_error(ec);
    const auto modified = fs::last_write_time(source, ec);
    if (ec) return io_error(ec);
    return proxies / (proxy_key(source, size, mtime_seconds(modified)) + ".mp4");
}

Result<std::string> make_proxy_work(const fs::path& proxy, const std::string& source,
                                    const std::optional<fs::path>& tool_dir) {
    std::lock_guard lock(proxy_lock());
    if (something_at(proxy)) return proxy.string();
    auto source_file = media::SourceFile::open(source);
    if (!source_file) return make_error(source_file.error().code, source_file.error().message);
    auto probe = media::run_ffprobe(*source_file, tool_dir);
    if (!probe) return make_error(probe.error().code, probe.error().message);
    const fs::path part = fs::path(proxy).replace_extension("part.mp4");
    auto ffmpeg = media::tool_command("ffmpeg", tool_dir);
    if (!ffmpeg) return make_error(ffmpeg.error().code, ffmpeg.error().message);
    const media::VideoEncoder encoder = media::choose_video_encoder();
    std::vector<std::string> argv = ffmpeg->argv();
    const auto args = media::proxy_args(media::probe_input(*probe), part.string(), probe->width,
                                        probe->height, encoder, probe->picture);
    argv.insert(argv.end(), args.begin(), args.end());

    // Registered like a job so the exit clean-up stops the encode with everything else.
    const std::string job_id = "make_proxy:" + proxy.stem().string();
    const CancelFlag cancel = jobs::register_job(job_id);
    platform::SpawnOptions options;
    options.files = {source_file->fd()};
    auto run = platform::run_and_capture(argv, options, &cancel);
    jobs::unregister_job(job_id);
    if (!run) {
        remove_quietly(part);
        return make_error(run.error().code, run.error().message);
    }
    if (!run->status.success()) {
        remove_quietly(part);
        log::warn("proxy encode failed (" + run->status.describe() + "): " + media::name_source(run->err, 0, source));
        return make_error(ErrorCode::Process, cannot_prepare(source));
    }
    std::error_code ec;
    fs::rename(part, proxy, ec);
    if (ec) {
        remove_quietly(part);
        return io_error(ec);
    }
    return proxy.string();
}

Result<Json> make_proxy(const Json& args, const std::optional<fs::path>& tool_dir) {
    auto source = CommandArgs(args, "make_proxy").text("path");
    if (!source) return std::move(source).error();
    const fs::path proxies = settings::app_data_dir() / "proxies";
    auto proxy = proxy_path_for(*source, proxies);
    if (!proxy) return std::move(proxy).error();
    if (auto made = create_folders(proxies); !made) return std::move(made).error();
    if (something_at(*proxy)) return Json(proxy->string());
    auto built = make_proxy_work(*proxy, *source, tool_dir);
    if (!built) return std::move(built).error();
    return Json(*built);
}

}  // namespace qrv::shell

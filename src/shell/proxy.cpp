/*
 * Turns a source video into a cached MP4 that the player can use, and reuses it while the source's
 * path text, size and modification second stay the same. make_proxy works out the cache name and
 * answers from disk when it can; otherwise make_proxy_work takes the process-wide lock, looks
 * again, probes the source and runs ffmpeg into a part file that is renamed at the end. The
 * presence of the final file is the whole cache state, so nothing unfinished may carry that name.
 * The helpers at the top reduce ffmpeg's error output to one readable reason.
 */
#include "shell/proxy.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/text_lines.h"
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

// The mutex is created on the first call, which the language makes thread-safe. make_proxy_work
// holds it for a complete encode, so requests for different sources wait for each other too.
std::mutex& proxy_lock() {
    static std::mutex lock;
    return lock;
}

// A lookup that fails counts as absent, so the caller goes on to build instead of reporting the
// lookup error.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The file clock may have another epoch, so the time is converted to the system clock first. Floor
// rounds down, also below zero: 12.9 s gives 12, and -0.5 s gives -1, which then becomes 0.
std::int64_t mtime_seconds(const fs::file_time_type& time) {
    const auto since_epoch = fs::file_time_type::clock::to_sys(time).time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// ffmpeg's line without the "[h264_nvenc @ 0x5581c2a0] " that names its part.
std::string_view without_part_name(std::string_view line) {
    // Requiring " @ " inside the leading bracket keeps lines that merely start with some other
    // bracketed text whole. "[h264_nvenc @ 0x5581c2a0] No device" becomes "No device": close is
    // the index of "]", and two more characters drop the bracket and the space.
    const std::size_t close = line.find("] ");
    if (line.starts_with('[') && close != std::string_view::npos &&
        line.substr(0, close).find(" @ ") != std::string_view::npos) {
        line.remove_prefix(close + 2);
    }
    return line;
}

// Why ffmpeg could not make the proxy, in plain words: its error output (`errors`, the source
// named by its path) for a run of `argv` that ended with `status`.
std::string why_ffmpeg_failed(const std::string& errors, const std::vector<std::string>& argv,
                              const platform::ExitStatus& status) {
    // These are views into `errors`, so that string has to outlive them; the result is copied into
    // a new string before returning.
    std::vector<std::string_view> lines;
    for (const std::string_view whole : split_lines(errors)) {
        const std::string_view line = without_part_name(whole);
        // "Conversion failed!" closes every failure and says nothing of its own.
        if (line.find_first_not_of(" \t") != std::string_view::npos && line != "Conversion failed!") {
            lines.push_back(line);
        }
    }
    if (lines.empty()) return "ffmpeg stopped (" + status.describe() + ") without saying why";
    // Tested before the encoder case, so a full disk is named as such even if the output also
    // matches an encoder failure.
    if (errors.find("No space left on device") != std::string::npos) return "the disk is full";
    if (media::video_encoder_failed_to_open(errors)) {
        // The encoder's name is the argument after "-c:v". The second test guards against "-c:v"
        // being the last argument; without a name the sentence is still built.
        const auto named = std::find(argv.begin(), argv.end(), "-c:v");
        const std::string encoder = named != argv.end() && named + 1 != argv.end() ? *(named + 1) : "";
        std::string why = "the video encoder " + encoder + " could not be started";
        // ffmpeg's own reason comes before its line about the encoder.
        std::string reasons;
        // Joins the lines before the encoder message with "; ". If that message does not appear,
        // all the kept lines are joined; if it comes first, no reason is added in brackets.
        for (const std::string_view line : lines) {
            if (line.find("Error while opening encoder") != std::string_view::npos) break;
            reasons += (reasons.empty() ? "" : "; ") + std::string(line);
        }
        return reasons.empty() ? why : why + " (" + reasons + ")";
    }
    return std::string(lines.back());
}

// Shows the file name alone, since a full path is long. A source such as "/" or ".." has no usable
// file name, so its text is shown as sent.
std::string cannot_prepare(const std::string& source, const std::string& why) {
    const fs::path name = fs::path(source).filename();
    const bool usable = !name.empty() && name != "." && name != "..";
    return "can't prepare " + (usable ? name.string() : source) + " for playback: " + why;
}

// Used on paths that already have an error to report or are about to encode again, so a failed
// removal must not replace that outcome. A part file that was not created is fine.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// The key changes when any of the three values changes, so an edited source gets a new proxy name
// and the old file is not matched. "/v/a.mov", 1000 and -5 hash the text "/v/a.mov|1000|0".
// Changing this text or the length orphans the proxies already on disk.
std::string proxy_key(const std::string& path_text, std::uint64_t size, std::int64_t mtime_secs) {
    const std::string text = path_text + "|" + std::to_string(size) + "|" + std::to_string(mtime_secs < 0 ? 0 : mtime_secs);
    return sha256_hex(text).substr(0, 16);
}

Result<fs::path> proxy_path_for(const std::string& source, const fs::path& proxies) {
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (ec) return media::source_open_error(source, io_error(ec));
    // Covers a status that says "not found" while ec is clear, so a missing source gets the same
    // kind of error either way.
    if (!fs::exists(status)) {
        return media::source_open_error(source, io_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    // file_size is meant for regular files, so anything else counts as size 0 here. ec is still
    // clear from the status call, so the next test can fail only through file_size.
    const std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(source, ec) : 0;
    if (ec) return io_error(ec);
    const auto modified = fs::last_write_time(source, ec);
    if (ec) return io_error(ec);
    return proxies / (proxy_key(source, size, mtime_seconds(modified)) + ".mp4");
}

Result<std::string> make_proxy_work(const fs::path& proxy, const std::string& source,
                                    const media::EncoderTools& tools) {
    // Held until the function returns, through probe, encode and rename, so two callers cannot
    // write the same part file at once within this process.
    std::lock_guard lock(proxy_lock());
    if (something_at(proxy)) return proxy.string();
    auto source_file = media::SourceFile::open(source);
    if (!source_file) return make_error(source_file.error().code, source_file.error().message);
    auto probe = media::run_ffprobe(*source_file, tools.tool_dir);
    if (!probe) return make_error(probe.error().code, probe.error().message);
    // Swaps the last extension: "ab12.mp4" becomes "ab12.part.mp4". It stays in the same folder,
    // so the final rename does not cross file systems.
    const fs::path part = fs::path(proxy).replace_extension("part.mp4");
    auto ffmpeg = media::tool_command("ffmpeg", tools.tool_dir);
    if (!ffmpeg) return make_error(ffmpeg.error().code, ffmpeg.error().message);
    // Starts from a fresh copy of ffmpeg's own command each time, so the second attempt differs
    // from the first in its encoder alone and no arguments pile up.
    auto line = [&](media::VideoEncoder encoder) {
        std::vector<std::string> argv = ffmpeg->argv();
        const auto args = media::proxy_args(media::probe_input(*probe), part.string(), probe->width,
                                            probe->height, encoder, probe->picture, media::frame_span(*probe, 0));
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    media::VideoEncoder encoder = tools.encoder ? *tools.encoder : media::choose_video_encoder();
    std::vector<std::string> argv = line(encoder);

    // Registered like a job so the exit clean-up stops the encode with everything else.
    const std::string job_id = "make_proxy:" + proxy.stem().string();
    const CancelFlag cancel = jobs::register_job(job_id);
    platform::SpawnOptions options;
    // source_file lives until the function returns, so its descriptor is still open if the encode
    // runs a second time.
    options.files = {source_file->fd()};
    auto run = platform::run_and_capture(argv, options, &cancel);
    // An encoder chosen earlier that cannot open now (its driver or device gone): chosen again, once.
    if (run && !run->status.success() && media::video_encoder_failed_to_open(run->err)) {
        const media::VideoEncoder next = media::choose_video_encoder_again(encoder);
        // Getting the same kind back means there is nothing else to try, and the first failure is
        // reported below.
        if (next != encoder) {
            log::warn("proxy encode could not open its video encoder; encoding again with " +
                      std::string(media::video_encoder_name(next)) + ": " + run->err);
            remove_quietly(part);
            encoder = next;
            // argv is replaced along with the encoder because why_ffmpeg_failed reads the
            // encoder's name from it; an old argv would blame the wrong one.
            argv = line(encoder);
            run = platform::run_and_capture(argv, options, &cancel);
        }
    }
    // Done before the results are examined, so the failure returns below cannot leave the job
    // registered.
    jobs::unregister_job(job_id);
    if (!run) {
        remove_quietly(part);
        return make_error(run.error().code, run.error().message);
    }
    if (!run->status.success()) {
        remove_quietly(part);
        // Puts the source's path into the output first, so that both the log line and the reason
        // shown to the user name the file.
        const std::string errors = media::name_source(run->err, 0, source);
        log::warn("proxy encode failed (" + run->status.describe() + "): " + errors);
        return make_error(ErrorCode::Process, cannot_prepare(source, why_ffmpeg_failed(errors, argv, run->status)));
    }
    std::error_code ec;
    // The proxy appears under its final name in one step, so the lookups, which test existence
    // alone, do not take a half-written file for a finished one.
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
    // Worked out before the folder is created, so an unreadable source fails without leaving
    // anything on disk.
    auto proxy = proxy_path_for(*source, proxies);
    if (!proxy) return std::move(proxy).error();
    if (auto made = create_folders(proxies); !made) return std::move(made).error();
    // Looked up without the lock, so a finished proxy is answered at once even while another
    // source is being encoded.
    if (something_at(*proxy)) return Json(proxy->string());
    auto built = make_proxy_work(*proxy, *source, {tool_dir, std::nullopt});
    if (!built) return std::move(built).error();
    return Json(*built);
}

}  // namespace qrv::shell

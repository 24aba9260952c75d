// The desktop shell's media work against its floors, on generated clips:
//   1. make_proxy of a 1080p clip (the command body: lock, ffprobe, ffmpeg into the part file, rename)
//      vs ffmpeg alone with the same proxy arguments;
//   2. an export through the run_upscale command body (what the desktop program's dispatcher runs,
//      with the model installed as the catalogue entry "anime-fast", which runs as one whole-frame
//      tile like qrv_cli's default) vs `qrv_cli upscale` with the same model file on the same clip
//      (qrv_cli includes its process start and encoder choice).
// Rounds alternate between the forms so that a busy machine slows them alike; best of the rounds.
//
//   shell_bench [--model PATH] [--proxy-seconds 5] [--export-seconds 2] [--rounds 2]

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench_support.h"
#include "media/ffmpeg_args.h"
#include "media/tool_location.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/process.h"
#include "settings/onnxruntime_locator.h"
#include "shell/proxy.h"
#include "shell/run_upscale.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::bench;

constexpr std::uint64_t kExportWidth = 640, kExportHeight = 360;

struct Options {
    fs::path model = default_model_path();
    double proxy_seconds = 5, export_seconds = 2;
    int rounds = 2;
};

Options parse(int argc, char** argv) {
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--model") o.model = in.value();
        else if (arg == "--proxy-seconds") o.proxy_seconds = std::stod(in.value());
        else if (arg == "--export-seconds") o.export_seconds = std::stod(in.value());
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(in.value()));
        else in.unknown();
    }
    return o;
}

double ffmpeg_alone_proxy(const fs::path& clip, const fs::path& out, const media::VideoProbe& probe,
                          media::VideoEncoder encoder) {
    auto ffmpeg = media::tool_command("ffmpeg");
    if (!ffmpeg) fail(ffmpeg.error().message);
    std::vector<std::string> argv = ffmpeg->argv();
    const auto args = media::proxy_args(media::probe_input(probe), out.string(), probe.width,
                                        probe.height, encoder);
    argv.insert(argv.end(), args.begin(), args.end());
    auto source = media::SourceFile::open(clip);
    if (!source) fail(source.error().message);
    platform::SpawnOptions options;
    options.files = {source->fd()};
    const auto start = Clock::now();
    auto run = platform::run_and_capture(argv, options);
    const double wall = seconds_since(start);
    if (!run || !run->status.success()) fail("ffmpeg alone failed");
    return wall;
}

double program_proxy(const fs::path& app_data, const fs::path& clip) {
    std::error_code ec;
    fs::remove_all(app_data / "proxies", ec);
    const auto start = Clock::now();
    auto reply = shell::make_proxy(Json{{"path", clip.string()}});
    const double wall = seconds_since(start);
    if (!reply) fail("make_proxy: " + reply.error().message);
    return wall;
}

double program_export(const fs::path& clip, const fs::path& out) {
    std::error_code ec;
    fs::remove(out, ec);
    QuietHost host;
    Json args = {{"jobId", "bench"}, {"input", clip.string()}, {"output", out.string()}, {"modelName", "anime-fast"},
                 {"scale", 2u}, {"outW", kExportWidth * 2}, {"outH", kExportHeight * 2}, {"codec", "h264"},
                 {"audio", "copy"}, {"fx", Json::object()}};
    const auto start = Clock::now();
    auto reply = shell::run_upscale(args, host);
    const double wall = seconds_since(start);
    if (!reply) fail("run_upscale: " + reply.error().message);
    return wall;
}

double cli_export(const fs::path& cli, const fs::path& model, const fs::path& clip, const fs::path& out,
                  const fs::path& log) {
    std::error_code ec;
    fs::remove(out, ec);
    ChildRun run = run_measured({cli.string(), "upscale", "--model", model.string(), "-i", clip.string(), "-o",
                                 out.string()},
                                log);
    if (run.status != 0) fail("qrv_cli failed, see " + log.string());
    return run.wall;
}

}  // namespace

int main(int argc, char** argv) {
    set_program_name("shell_bench");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as rounds end, also in a log file
    const Options o = parse(argc, argv);
    settings::setup_onnxruntime();
    const fs::path dir = fs::temp_directory_path() / ("qrv-shell-bench-" + std::to_string(::getpid()));
    const fs::path app_data = dir / "data";
    fs::create_directories(app_data);
    ::setenv("QRV_APP_DATA", app_data.c_str(), 1);
    // The desktop program chooses its encoder once per run; not part of one proxy.
    const media::VideoEncoder encoder = media::choose_video_encoder();

    const fs::path proxy_clip = dir / "clip-1080p.mp4";
    make_clip(proxy_clip, 1920, 1080, 30, o.proxy_seconds, "testsrc2");
    auto probe = media::run_ffprobe(proxy_clip);
    if (!probe) fail(probe.error().message);
    std::vector<double> proxy_times, alone_times;
    for (int r = 0; r < o.rounds; ++r) {
        proxy_times.push_back(program_proxy(app_data, proxy_clip));
        alone_times.push_back(ffmpeg_alone_proxy(proxy_clip, dir / "alone.mp4", *probe, encoder));
        std::printf("  round %d: make_proxy %.2f s, ffmpeg alone %.2f s\n", r + 1, proxy_times.back(),
                    alone_times.back());
    }
    const Stats proxy = stats(proxy_times), alone = stats(alone_times);
    std::printf("proxy of a 1920x1080 %.0f s clip (%llu frames, encoder %s), best of %d: make_proxy %.2f s, "
                "ffmpeg alone %.2f s (%+.1f%%)\n\n",
                o.proxy_seconds, static_cast<unsigned long long>(probe->frames),
                std::string(media::video_encoder_name(encoder)).c_str(), o.rounds, proxy.min, alone.min,
                100.0 * (proxy.min / alone.min - 1.0));

    if (!fs::exists(o.model)) fail(o.model.string() + " not found (tools/fetch-real-models)");
    const fs::path cli = platform::executable_dir() / "qrv_cli";
    if (!fs::exists(cli)) fail(cli.string() + " not found (build qrv_cli)");
    install_catalogue_models(app_data, o.model, 2, {"anime-fast"});
    const fs::path export_clip = dir / "clip-360p.mp4";
    make_clip(export_clip, kExportWidth, kExportHeight, 24, o.export_seconds, "mandelbrot");
    std::vector<double> program_times, cli_times;
    for (int r = 0; r < o.rounds; ++r) {
        program_times.push_back(program_export(export_clip, dir / "program.mp4"));
        cli_times.push_back(cli_export(cli, o.model, export_clip, dir / "cli.mp4", dir / "qrv_cli.log"));
        std::printf("  round %d: run_upscale %.2f s, qrv_cli %.2f s\n", r + 1, program_times.back(), cli_times.back());
    }
    const Stats program = stats(program_times), cli_stats = stats(cli_times);
    std::printf("export 640x360 -> 1280x720, %.0f s at 24 fps, model %s, best of %d: run_upscale %.2f s, "
                "qrv_cli %.2f s (%+.1f%%)\n",
                o.export_seconds, o.model.filename().c_str(), o.rounds, program.min, cli_stats.min,
                100.0 * (program.min / cli_stats.min - 1.0));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

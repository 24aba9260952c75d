// `qrv_cli upscale` end to end on a real model against the sum of its two floors:
//   bare session runs over the same tiles (same grid, same session settings, load_session + run_model)
//   + ffmpeg decode + encode alone (the clip decoded to rgb24 while the upscaled frames go to the
//     encoder the command line starts, same settings: h264, quality 80, audio copy, the clip's rate);
// and its wall time over the bare session runs alone.
// And the peak memory of qrv_cli on a short and a long clip (wait4's ru_maxrss, which also covers the
// ffmpeg children it reaped, and qrv_cli's own VmHWM polled every 20 ms).
// Rounds alternate between the forms so that a busy machine slows them alike; best of the rounds.
//
//   cli_bench [--model PATH] [--scale 2] [--size 640x360] [--fps 24] [--seconds 2] [--long-seconds 10]
//             [--rounds 2] [--configs whole,256] [--long-configs whole,256] [--source mandelbrot] [--keep]
//   cli_bench --peak 2,6 [--model PATH] [--scale 4] [--size 1920x1080]: peak memory only, of the
//             command line's default plan, stopping after each number of frames (--max-frames)
//
// "whole" is the command line's default (no tile option: one whole-frame tile up to 2560x1440 output
// pixels, 384-pixel tiles above); a number N is `--tile N`. Without --model the real
// realesr-animevideov3 model of the scale is used.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cli/tile_planner.h"
#include "engine/inference_session.h"
#include "engine/tile_grid.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/process.h"
#include "settings/onnxruntime_locator.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::bench;

// The clip and the model's scale (--size, --scale).
std::uint64_t g_width = 640, g_height = 360, g_scale = 2;

struct Options {
    fs::path model;
    std::vector<std::string> peak_frames;
    unsigned fps = 24;
    double seconds = 2, long_seconds = 10;
    int rounds = 2;
    std::vector<std::string> configs{"whole", "256"};
    std::vector<std::string> long_configs{"whole"};
    std::string source = "mandelbrot";
    bool keep = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--model") o.model = next();
        else if (arg == "--scale") g_scale = std::max<std::uint64_t>(1, std::stoull(next()));
        else if (arg == "--size") {
            const std::string size = next();
            const auto x = size.find('x');
            if (x == std::string::npos) fail("--size takes WxH");
            g_width = std::stoull(size.substr(0, x));
            g_height = std::stoull(size.substr(x + 1));
        } else if (arg == "--peak") o.peak_frames = split_list(next());
        else if (arg == "--fps") o.fps = static_cast<unsigned>(std::stoul(next()));
        else if (arg == "--seconds") o.seconds = std::stod(next());
        else if (arg == "--long-seconds") o.long_seconds = std::stod(next());
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(next()));
        else if (arg == "--configs") o.configs = split_list(next());
        else if (arg == "--long-configs") o.long_configs = split_list(next());
        else if (arg == "--source") o.source = next();
        else if (arg == "--keep") o.keep = true;
        else fail("unknown option " + arg);
    }
    if (o.model.empty()) o.model = default_model_path(g_scale);
    if (!fs::exists(o.model)) fail("model not found: " + o.model.string() + " (run tools/fetch-real-models)");
    return o;
}

// The grid and the fixed dimensions the command line uses for these options (pipeline.cpp).
struct CliPlan {
    engine::TileGrid grid;
    std::vector<engine::DimOverride> overrides;
    std::vector<std::string> words;
};
CliPlan plan_for(const std::string& config) {
    CliPlan plan;
    if (config == "whole") {
        plan.grid = cli::plan_default_tiles(g_width, g_height, g_scale, 16);
    } else {
        const std::uint64_t side = std::stoull(config);
        plan.grid = engine::plan_tile_grid(g_width, g_height, engine::even_tile_side(g_width, side),
                                           engine::even_tile_side(g_height, side), 16, g_scale);
        plan.words = {"--tile", config};
    }
    plan.overrides = {{"h", static_cast<std::int64_t>(plan.grid.tile_h)}, {"w", static_cast<std::int64_t>(plan.grid.tile_w)}};
    return plan;
}

ChildRun run_cli(const fs::path& cli, const Options& o, const CliPlan& plan, const fs::path& clip,
                 const fs::path& out, const fs::path& log) {
    std::error_code ec;
    fs::remove(out, ec);
    std::vector<std::string> argv{cli.string(), "upscale", "--model", o.model.string(), "--scale",
                                  std::to_string(g_scale), "-i", clip.string(), "-o", out.string()};
    argv.insert(argv.end(), plan.words.begin(), plan.words.end());
    ChildRun run = run_measured(argv, log);
    if (run.status != 0) fail("qrv_cli failed (" + platform::describe_wait_status(run.status) + "), see " + log.string());
    return run;
}

struct ConfigFigures {
    std::string config;
    std::size_t frames = 0, tiles = 0;
    double load = 0;
    Timing cli, bare, media;
    std::uint64_t short_rss = 0, short_hwm = 0, long_rss = 0, long_hwm = 0;
    std::size_t long_frames = 0;
};

void print_row(const ConfigFigures& f) {
    const double floor_wall = f.bare.wall + f.media.wall, floor_cpu = f.bare.cpu + f.media.cpu;
    std::printf("| %-6s | %5zu | %5.1f s (cpu %6.1f) | %5.1f s (cpu %6.1f) | %5.1f s (cpu %5.1f) | %5.1f s (cpu %6.1f) | %+6.1f %% | %+6.1f %% | %+6.1f %% |\n",
                f.config.c_str(), f.tiles, f.cli.wall, f.cli.cpu, f.bare.wall, f.bare.cpu, f.media.wall, f.media.cpu,
                floor_wall, floor_cpu, (f.cli.wall / floor_wall - 1) * 100, (f.cli.cpu / floor_cpu - 1) * 100,
                (f.cli.wall / f.bare.wall - 1) * 100);
}

// Peak memory only: the default plan on one clip, stopped after each frame count.
int peak_main(const Options& o, const fs::path& cli, const fs::path& dir) {
    std::uint64_t most = 0;
    for (const auto& n : o.peak_frames) most = std::max<std::uint64_t>(most, std::stoull(n));
    const fs::path clip = dir / "peak.mp4";
    make_clip(clip, g_width, g_height, o.fps, static_cast<double>(most + 1) / o.fps, o.source);
    const CliPlan plan = plan_for("whole");
    std::printf("model: %s (x%llu)\nclip: %llux%llu %s; default plan: %llux%llu tiles, %llu per frame; %ld processors\n",
                o.model.string().c_str(), static_cast<unsigned long long>(g_scale),
                static_cast<unsigned long long>(g_width), static_cast<unsigned long long>(g_height), o.source.c_str(),
                static_cast<unsigned long long>(plan.grid.tile_w), static_cast<unsigned long long>(plan.grid.tile_h),
                static_cast<unsigned long long>(plan.grid.cols * plan.grid.rows), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("| frames | wall     | maxrss     | VmHWM      |\n|--------|----------|------------|------------|\n");
    for (const auto& n : o.peak_frames) {
        const fs::path out = dir / ("peak-" + n + ".mp4");
        std::vector<std::string> argv{cli.string(), "upscale", "--model", o.model.string(), "--scale",
                                      std::to_string(g_scale), "-i", clip.string(), "-o", out.string(),
                                      "--max-frames", n};
        const ChildRun run = run_measured(argv, dir / "qrv_cli.log");
        if (run.status != 0) fail("qrv_cli failed (" + platform::describe_wait_status(run.status) + ")");
        std::printf("| %6s | %6.1f s | %10s | %10s |\n", n.c_str(), run.wall, mib(run.maxrss_kib).c_str(),
                    mib(run.hwm_kib).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_program_name("cli_bench");
    qrv::settings::setup_onnxruntime();
    const Options o = parse(argc, argv);
    const fs::path cli = platform::executable_dir() / "qrv_cli";
    if (!fs::exists(cli)) fail(cli.string() + " not found (build qrv_cli)");
    const fs::path dir = fs::temp_directory_path() / ("qrv-cli-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!o.peak_frames.empty()) {
        const int code = peak_main(o, cli, dir);
        std::error_code ec;
        if (!o.keep) fs::remove_all(dir, ec);
        return code;
    }
    const fs::path log = dir / "qrv_cli.log";
    const fs::path short_clip = dir / "short.mp4", long_clip = dir / "long.mp4";
    make_clip(short_clip, g_width, g_height, o.fps, o.seconds, o.source);
    make_clip(long_clip, g_width, g_height, o.fps, o.long_seconds, o.source);
    auto probe = media::run_ffprobe(short_clip.string());
    if (!probe) fail(probe.error().message);
    const auto frames = decode_frames(short_clip, g_width, g_height);
    // qrv_cli pays the encoder choice (an ffmpeg probe per candidate) on every start; the bench pays it
    // once here, outside the decode + encode timing.
    const auto choose_start = Clock::now();
    (void)media::choose_video_encoder();
    const double choose_seconds = seconds_since(choose_start);
    std::printf("model: %s (x%llu)\nclips: %llux%llu %s, %u fps, %.0f s (%zu frames) and %.0f s; %ld processors; %d rounds\n",
                o.model.string().c_str(), static_cast<unsigned long long>(g_scale),
                static_cast<unsigned long long>(g_width), static_cast<unsigned long long>(g_height), o.source.c_str(),
                o.fps, o.seconds, frames.size(), o.long_seconds, ::sysconf(_SC_NPROCESSORS_ONLN), o.rounds);

    std::vector<ConfigFigures> all;
    for (const auto& config : o.configs) {
        const CliPlan plan = plan_for(config);
        ConfigFigures f;
        f.config = config;
        f.frames = frames.size();
        f.tiles = plan.grid.cols * plan.grid.rows;
        const auto load_start = Clock::now();
        auto session = engine::load_session(o.model, std::nullopt, engine::ExecutionProvider::DirectML, plan.overrides,
                                            std::nullopt);
        if (!session) fail(session.error().message);
        f.load = seconds_since(load_start);
        std::printf("[%s] %llux%llu tiles, %zu per frame, model load %.2f s\n", config.c_str(),
                    static_cast<unsigned long long>(plan.grid.tile_w), static_cast<unsigned long long>(plan.grid.tile_h),
                    f.tiles, f.load);

        // The encoder's input: the command line's own output, decoded (first round's run).
        std::vector<std::vector<std::uint8_t>> outputs;
        const fs::path out = dir / ("out-" + config + ".mp4");
        for (int round = 0; round < o.rounds; ++round) {
            const ChildRun run = run_cli(cli, o, plan, short_clip, out, log);
            if (outputs.empty()) outputs = decode_frames(out, g_width * g_scale, g_height * g_scale);
            if (outputs.size() != frames.size()) fail("qrv_cli wrote " + std::to_string(outputs.size()) + " frames");
            const BareRuns bare = bare_session_runs(*session, frames, plan.grid, 1);
            const auto settings = encoder_settings(short_clip, dir / "media.mp4", g_width * g_scale, g_height * g_scale,
                                                   probe->r_frame_rate, 80);
            const Timing media = decode_and_encode(short_clip, g_width, g_height, settings, outputs);
            std::printf("  round %d: qrv_cli %.2f s (cpu %.2f s, maxrss %s, VmHWM %s), bare runs %.2f s (cpu %.2f s, %zu runs), "
                        "decode+encode %.2f s (cpu %.2f s)\n",
                        round + 1, run.wall, run.cpu, mib(run.maxrss_kib).c_str(), mib(run.hwm_kib).c_str(),
                        bare.best.wall, bare.best.cpu, bare.runs_per_round, media.wall, media.cpu);
            if (round == 0 || run.wall < f.cli.wall) f.cli = {run.wall, run.cpu};
            if (round == 0 || bare.best.wall < f.bare.wall) f.bare = bare.best;
            if (round == 0 || media.wall < f.media.wall) f.media = media;
            f.short_rss = std::max(f.short_rss, run.maxrss_kib);
            f.short_hwm = std::max(f.short_hwm, run.hwm_kib);
        }
        if (std::find(o.long_configs.begin(), o.long_configs.end(), config) != o.long_configs.end()) {
            const ChildRun run = run_cli(cli, o, plan, long_clip, dir / ("long-" + config + ".mp4"), log);
            auto long_probe = media::run_ffprobe((dir / ("long-" + config + ".mp4")).string());
            f.long_frames = long_probe ? long_probe->frames : 0;
            f.long_rss = run.maxrss_kib;
            f.long_hwm = run.hwm_kib;
            std::printf("  long clip: qrv_cli %.2f s (cpu %.2f s), %zu frames, maxrss %s, VmHWM %s\n", run.wall, run.cpu,
                        f.long_frames, mib(run.maxrss_kib).c_str(), mib(run.hwm_kib).c_str());
        }
        all.push_back(f);
    }

    std::printf("\nqrv_cli upscale vs bare session runs + ffmpeg decode/encode alone, %zu frames, best of %d "
                "(qrv_cli includes its start, probe and model load)\n",
                frames.size(), o.rounds);
    std::printf("| tiles  | /frame | qrv_cli wall        | bare runs           | decode+encode      | sum                 | wall/sum | cpu/sum | wall/bare |\n");
    std::printf("|--------|-------|---------------------|---------------------|--------------------|---------------------|---------|---------|-----------|\n");
    for (const auto& f : all) print_row(f);
    std::printf("fixed costs inside qrv_cli, not in the sum: encoder choice %.2f s (measured once here); model load ",
                choose_seconds);
    for (const auto& f : all) std::printf("%s %.2f s  ", f.config.c_str(), f.load);
    std::printf("\n\npeak memory of qrv_cli (maxrss: qrv_cli or a reaped ffmpeg child, whichever larger; VmHWM: qrv_cli)\n");
    std::printf("| tiles  | short: frames | maxrss     | VmHWM      | long: frames | maxrss     | VmHWM      |\n");
    std::printf("|--------|---------------|------------|------------|--------------|------------|------------|\n");
    for (const auto& f : all) {
        std::printf("| %-6s | %13zu | %10s | %10s | %12zu | %10s | %10s |\n", f.config.c_str(), f.frames,
                    mib(f.short_rss).c_str(), mib(f.short_hwm).c_str(), f.long_frames,
                    f.long_frames ? mib(f.long_rss).c_str() : "-", f.long_frames ? mib(f.long_hwm).c_str() : "-");
    }
    if (!o.keep) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    } else {
        std::printf("kept %s\n", dir.string().c_str());
    }
    return 0;
}

// `qrv_cli upscale` end to end on the real models against the limit of this machine: ONNX Runtime's
// default CPU session (no option changed) running the same whole frame. The figure is
//   qrv_cli wall / (frames x that Run())
// all-in (start, probes, model load, decoder, encoder, the encoder's finish, the frame-count check).
// qrv_cli runs with the user's data folder, so it finds the tool facts an earlier run kept.
// Beside it, where the rest goes: qrv_cli's own processor time and its ffmpeg children's, and ffmpeg
// decode + encode alone with the same settings (the clip decoded while qrv_cli's own output frames
// go to the encoder it starts).
// Rounds alternate between qrv_cli and the reference runs so that a busy machine slows them alike;
// each round's ratio uses that round's reference, and the best and the median ratio are printed.
//
//   cli_bench [--scales 2,4] [--size 640x360] [--fps 24] [--seconds 2] [--rounds 3] [--runs 4]
//             [--configs whole] [--source mandelbrot] [--cli PATH] [--keep]
//   cli_bench --peak 2,20 [--model PATH] [--scale 4] [--size 1920x1080]: peak memory only, of the
//             command line's default plan, stopping after each number of frames (--max-frames)
//
// "whole" is the command line's default (no tile option: one whole-frame tile up to 2560x1440 output
// pixels, tiles of 1024 output pixels above); a number N is `--tile N`. The models are the real
// realesr-animevideov3 x2/x4 (tools/fetch-real-models); --model overrides them for one scale.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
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

struct Options {
    fs::path model, cli;
    std::vector<std::string> scales{"2", "4"};
    std::uint64_t width = 640, height = 360, peak_scale = 4;
    std::vector<std::string> peak_frames;
    unsigned fps = 24;
    double seconds = 2;
    int rounds = 3, runs = 4;
    std::vector<std::string> configs{"whole"};
    std::string source = "mandelbrot";
    bool keep = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--model") o.model = in.value();
        else if (arg == "--cli") o.cli = in.value();
        else if (arg == "--scales") o.scales = split_list(in.value());
        else if (arg == "--scale") o.peak_scale = std::max<std::uint64_t>(1, std::stoull(in.value()));
        else if (arg == "--size") std::tie(o.width, o.height) = in.size();
        else if (arg == "--peak") o.peak_frames = split_list(in.value());
        else if (arg == "--fps") o.fps = static_cast<unsigned>(std::stoul(in.value()));
        else if (arg == "--seconds") o.seconds = std::stod(in.value());
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(in.value()));
        else if (arg == "--runs") o.runs = std::max(1, std::stoi(in.value()));
        else if (arg == "--configs") o.configs = split_list(in.value());
        else if (arg == "--source") o.source = in.value();
        else if (arg == "--keep") o.keep = true;
        else in.unknown();
    }
    return o;
}

fs::path model_for(const Options& o, std::uint64_t scale) {
    const fs::path model = o.model.empty() ? default_model_path(scale) : o.model;
    if (!fs::exists(model)) fail("model not found: " + model.string() + " (run tools/fetch-real-models)");
    return model;
}

std::vector<std::string> config_words(const std::string& config) {
    if (config == "whole") return {};
    return {"--tile", config};
}

ChildRun run_cli(const fs::path& cli, const fs::path& model, std::uint64_t scale, const std::string& config,
                 const fs::path& clip, const fs::path& out, const fs::path& log,
                 const std::vector<std::string>& more = {}) {
    std::error_code ec;
    fs::remove(out, ec);
    std::vector<std::string> argv{cli.string(), "upscale", "--model", model.string(), "--scale", std::to_string(scale),
                                  "-i", clip.string(), "-o", out.string()};
    for (const auto& words : {config_words(config), more}) argv.insert(argv.end(), words.begin(), words.end());
    ChildRun run = run_measured(argv, log);
    if (run.status != 0) fail("qrv_cli failed (" + platform::describe_wait_status(run.status) + "), see " + log.string());
    return run;
}

// Peak memory only: the default plan on one clip, stopped after each frame count.
int peak_main(const Options& o, const fs::path& cli, const fs::path& dir) {
    const fs::path model = model_for(o, o.peak_scale);
    std::uint64_t most = 0;
    for (const auto& n : o.peak_frames) most = std::max<std::uint64_t>(most, std::stoull(n));
    const fs::path clip = dir / "peak.mp4";
    make_clip(clip, o.width, o.height, o.fps, static_cast<double>(most + 1) / o.fps, o.source);
    const engine::TileGrid grid = cli::plan_default_tiles(o.width, o.height, o.peak_scale, 16);
    std::printf("model: %s (x%llu)\nclip: %llux%llu %s; default plan: %llux%llu tiles, %llu per frame; %ld processors\n",
                model.string().c_str(), static_cast<unsigned long long>(o.peak_scale),
                static_cast<unsigned long long>(o.width), static_cast<unsigned long long>(o.height), o.source.c_str(),
                static_cast<unsigned long long>(grid.tile_w), static_cast<unsigned long long>(grid.tile_h),
                static_cast<unsigned long long>(grid.cols * grid.rows), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("| frames | wall     | maxrss     | VmHWM      | load |\n|--------|----------|------------|------------|------|\n");
    for (const auto& n : o.peak_frames) {
        const std::string load = load_average();
        const ChildRun run = run_cli(cli, model, o.peak_scale, "whole", clip, dir / ("peak-" + n + ".mp4"),
                                     dir / "qrv_cli.log", {"--max-frames", n});
        std::printf("| %6s | %6.1f s | %10s | %10s | %4s |\n", n.c_str(), run.wall, mib(run.maxrss_kib).c_str(),
                    mib(run.hwm_kib).c_str(), load.c_str());
    }
    return 0;
}

struct Row {
    std::string label;
    std::size_t frames = 0;
    std::vector<double> ratios, walls, refs, own, children, media;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_program_name("cli_bench");
    qrv::settings::setup_onnxruntime();
    const Options o = parse(argc, argv);
    const fs::path cli = o.cli.empty() ? platform::executable_dir() / "qrv_cli" : o.cli;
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
    const fs::path clip = dir / "clip.mp4";
    make_clip(clip, o.width, o.height, o.fps, o.seconds, o.source);
    auto probe = media::run_ffprobe(clip.string());
    if (!probe) fail(probe.error().message);
    const auto frames = decode_frames(clip, o.width, o.height);
    // The decode + encode floor pays the encoder choice here, once, outside its timing.
    (void)media::choose_video_encoder();
    std::printf("clip: %llux%llu %s, %u fps, %.1f s (%zu frames); %ld processors; %d rounds, %d reference runs a round\n",
                static_cast<unsigned long long>(o.width), static_cast<unsigned long long>(o.height), o.source.c_str(),
                o.fps, o.seconds, frames.size(), ::sysconf(_SC_NPROCESSORS_ONLN), o.rounds, o.runs);

    std::vector<Row> rows;
    for (const auto& scale_text : o.scales) {
        const std::uint64_t scale = std::stoull(scale_text);
        const fs::path model = model_for(o, scale);
        engine::InferenceSession reference = default_ort_session(model);
        std::printf("x%llu: %s\n", static_cast<unsigned long long>(scale), model.string().c_str());
        for (const auto& config : o.configs) {
            Row row;
            row.label = "x" + scale_text + " " + config;
            row.frames = frames.size();
            std::vector<std::vector<std::uint8_t>> outputs;  // qrv_cli's own output, for the encoder floor
            const fs::path out = dir / "out.mp4";
            for (int round = 0; round < o.rounds; ++round) {
                const std::string load = load_average();
                const RunTimes before = whole_frame_runs(reference, frames[0], o.width, o.height, o.runs);
                const ChildRun run = run_cli(cli, model, scale, config, clip, out, log);
                const RunTimes after = whole_frame_runs(reference, frames[0], o.width, o.height, o.runs);
                if (outputs.empty()) outputs = decode_frames(out, o.width * scale, o.height * scale);
                if (outputs.size() != frames.size()) fail("qrv_cli wrote " + std::to_string(outputs.size()) + " frames");
                const auto settings = encoder_settings(dir / "media.mp4", o.width * scale, o.height * scale,
                                                       probe->r_frame_rate, 80);
                const Timing media = decode_and_encode(clip, o.width, o.height, settings, outputs);
                const double ref = (before.median + after.median) / 2;
                const double ratio = run.wall / (static_cast<double>(frames.size()) * ref);
                std::printf("  %s round %d (load %s): qrv_cli %.2f s (cpu %.1f s own + %.1f s ffmpeg), Run() %.3f s "
                            "-> %.3f; ffmpeg decode+encode alone %.2f s (cpu %.1f s)\n",
                            row.label.c_str(), round + 1, load.c_str(), run.wall, run.own_cpu, run.cpu - run.own_cpu,
                            ref, ratio, media.wall, media.cpu);
                row.ratios.push_back(ratio);
                row.walls.push_back(run.wall);
                row.refs.push_back(ref);
                row.own.push_back(run.own_cpu);
                row.children.push_back(run.cpu - run.own_cpu);
                row.media.push_back(media.cpu);
            }
            rows.push_back(row);
        }
    }

    std::printf("\nqrv_cli upscale all-in / (frames x default Run() of the whole frame), %zu frames\n", frames.size());
    std::printf("| scale, tiles | ratio best | ratio median | qrv_cli wall | Run() | qrv_cli cpu | ffmpeg cpu | ffmpeg alone cpu |\n");
    std::printf("|--------------|------------|--------------|--------------|-------|-------------|------------|------------------|\n");
    for (const auto& r : rows) {
        std::printf("| %-12s | %10.3f | %12.3f | %10.2f s | %.3f s | %9.1f s | %8.1f s | %14.1f s |\n", r.label.c_str(),
                    stats(r.ratios).min, stats(r.ratios).median, stats(r.walls).median, stats(r.refs).median,
                    stats(r.own).median, stats(r.children).median, stats(r.media).median);
    }
    if (!o.keep) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    } else {
        std::printf("kept %s\n", dir.string().c_str());
    }
    return 0;
}

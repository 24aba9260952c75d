// The desktop upscale job (run_upscale_job) on the real models and a generated 640x360 clip:
//   1. job wall time / (frames x ONNX Runtime's default CPU session's Run() of the whole frame), the
//      limit of this machine, for each scale; the job includes probe, model load, decoder, encoder
//      and the encoder's finish;
//   2. the job's own processor time and its ffmpeg children's;
//   3. the peak memory of the job on a short and a longer clip, and the threads created per frame.
// Each job runs in a child process of its own (this program run with --child), so that its VmHWM
// and thread count are its own; the child has the desktop program's allocator and installs the
// model in a temporary application data folder as a verified "esrgan" catalogue entry, as the
// desktop's download would leave it. Rounds alternate between the job and the
// reference runs so that a busy machine slows them alike.
//
// Threads are counted exactly: this program defines pthread_create, forwarding to the C library's,
// and every thread started in the process (std::thread, jthread, ONNX Runtime's pools) goes through
// it. Threads per frame = (count on the long clip - count on the short clip) / (frame difference),
// which leaves out the fixed start-up threads (session pools, decoder, encoder, pipe drainers).
//
//   job_bench [--scales 2,4] [--fps 24] [--seconds 2] [--long-factor 2] [--rounds 3] [--runs 4]
//             [--configs whole] [--long-configs whole] [--source mandelbrot]
//
// "whole": catalogue entry "anime-fast", which the job runs as one whole-frame tile; "256":
// catalogue entry "bench-tiled" with tile 256 (tiles of 256x256).

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench_support.h"
#include "jobs/upscale_job.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/process.h"
#include "settings/onnxruntime_locator.h"

namespace {
std::atomic<std::uint64_t> g_threads_created{0};
}  // namespace

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    g_threads_created.fetch_add(1, std::memory_order_relaxed);
    return real(thread, attr, start, arg);
}

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::bench;

constexpr std::uint64_t kWidth = 640, kHeight = 360, kCatalogueTile = 256;
// The model's scale, passed to the child.
std::uint64_t g_scale = 2;

std::string model_id(const std::string& config) { return config == "whole" ? "anime-fast" : "bench-tiled"; }

// --child CONFIG CLIP MODEL RESULT: one job; its figures as key=value lines into RESULT.
int child_main(const std::string& config, const fs::path& clip, const fs::path& model, const fs::path& result) {
    const fs::path app_data = fs::temp_directory_path() / ("qrv-job-bench-child-" + std::to_string(::getpid()));
    fs::create_directories(app_data);
    install_catalogue_models(app_data, model, g_scale, {"bench-tiled", "anime-fast"}, kCatalogueTile);
    // The desktop program chooses its encoder once per run; not part of one job.
    (void)media::choose_video_encoder();
    QuietHost host;
    jobs::UpscaleJob job;
    job.input = clip.string();
    job.output = (app_data / "out.mp4").string();
    job.job_id = "bench";
    job.model_name = model_id(config);
    job.scale = g_scale;
    job.out_w = kWidth * g_scale;
    job.out_h = kHeight * g_scale;
    job.fx = jobs::FxSettings{};
    job.execution_provider = "auto";
    job.app_data_folder = app_data;
    job.models_folder = app_data / "models";
    job.host = &host;

    const std::uint64_t threads_before = g_threads_created.load();
    const double self_before = self_cpu_seconds(), children_before = children_cpu_seconds();
    const auto start = Clock::now();
    auto done = jobs::run_upscale_job(job);
    const double wall = seconds_since(start);
    const double self_cpu = self_cpu_seconds() - self_before, children_cpu = children_cpu_seconds() - children_before;
    const std::uint64_t threads = g_threads_created.load() - threads_before;
    if (!done) fail(done.error().message);
    auto probe = media::run_ffprobe(*done);
    std::ofstream out(result);
    out << "wall=" << wall << "\nself_cpu=" << self_cpu << "\nchildren_cpu=" << children_cpu
        << "\nthreads=" << threads << "\nframes=" << (probe ? probe->frames : 0) << "\nhwm=" << vm_hwm_kib() << "\n";
    std::error_code ec;
    fs::remove_all(app_data, ec);
    return 0;
}

struct JobRun {
    double wall = 0, self_cpu = 0, children_cpu = 0;
    std::uint64_t threads = 0, frames = 0, hwm = 0, maxrss = 0;
};

JobRun run_job(const std::string& config, const fs::path& clip, const fs::path& model, const fs::path& dir) {
    const fs::path result = dir / "result.txt", log = dir / "job.log";
    std::error_code ec;
    fs::remove(result, ec);
    const auto self = platform::executable_path();
    if (!self) fail("cannot find this program's file");
    const ChildRun child =
        run_measured({self->string(), "--child", config, clip.string(), model.string(), result.string(),
                      std::to_string(g_scale)},
                     log);
    if (child.status != 0) fail("job failed (" + platform::describe_wait_status(child.status) + "), see " + log.string());
    std::map<std::string, double> values;
    std::ifstream in(result);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    }
    JobRun run;
    run.wall = values["wall"];
    run.self_cpu = values["self_cpu"];
    run.children_cpu = values["children_cpu"];
    run.threads = static_cast<std::uint64_t>(values["threads"]);
    run.frames = static_cast<std::uint64_t>(values["frames"]);
    run.hwm = static_cast<std::uint64_t>(values["hwm"]);
    run.maxrss = child.maxrss_kib;
    return run;
}

struct Options {
    std::vector<std::string> scales{"2", "4"};
    unsigned fps = 24;
    double seconds = 2;
    int long_factor = 2;
    int rounds = 3, runs = 4;
    std::vector<std::string> configs{"whole"};
    std::vector<std::string> long_configs{"whole"};
    std::string source = "mandelbrot";
};

Options parse(int argc, char** argv) {
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--scales") o.scales = split_list(in.value());
        else if (arg == "--fps") o.fps = static_cast<unsigned>(std::stoul(in.value()));
        else if (arg == "--seconds") o.seconds = std::stod(in.value());
        else if (arg == "--long-factor") o.long_factor = std::max(2, std::stoi(in.value()));
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(in.value()));
        else if (arg == "--runs") o.runs = std::max(1, std::stoi(in.value()));
        else if (arg == "--configs") o.configs = split_list(in.value());
        else if (arg == "--long-configs") o.long_configs = split_list(in.value());
        else if (arg == "--source") o.source = in.value();
        else in.unknown();
    }
    for (const auto& scale : o.scales) {
        const fs::path model = default_model_path(std::stoull(scale));
        if (!fs::exists(model)) fail("model not found: " + model.string() + " (run tools/fetch-real-models)");
    }
    return o;
}

struct ConfigFigures {
    std::string label;
    std::size_t tiles = 0;
    std::vector<double> ratios, walls, refs, own, children;
    JobRun short_run, long_run;
    bool has_long = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_program_name("job_bench");
    qrv::settings::setup_onnxruntime();
    if (argc == 7 && std::string(argv[1]) == "--child") {
        g_scale = std::stoull(argv[6]);
        return child_main(argv[2], argv[3], argv[4], argv[5]);
    }
    const Options o = parse(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("qrv-job-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path short_clip = dir / "short.mp4", long_clip = dir / "long.mp4";
    make_clip(short_clip, kWidth, kHeight, o.fps, o.seconds, o.source);
    make_clip(long_clip, kWidth, kHeight, o.fps, o.seconds * o.long_factor, o.source);
    const auto frames = decode_frames(short_clip, kWidth, kHeight);
    std::printf("clips: %llux%llu %s, %u fps, %.1f s (%zu frames) and %.1f s; %ld processors; %d rounds, %d reference "
                "runs a round\n",
                static_cast<unsigned long long>(kWidth), static_cast<unsigned long long>(kHeight), o.source.c_str(),
                o.fps, o.seconds, frames.size(), o.seconds * o.long_factor, ::sysconf(_SC_NPROCESSORS_ONLN), o.rounds,
                o.runs);

    std::vector<ConfigFigures> all;
    for (const auto& scale_text : o.scales) {
        g_scale = std::stoull(scale_text);
        const fs::path model = default_model_path(g_scale);
        engine::InferenceSession reference = default_ort_session(model);
        std::printf("x%s: %s\n", scale_text.c_str(), model.string().c_str());
        for (const auto& config : o.configs) {
            ConfigFigures f;
            f.label = "x" + scale_text + " " + config;
            const auto [tile_w, tile_h] =
                engine::choose_tile_size(model_id(config), kCatalogueTile, false, kWidth, kHeight, g_scale);
            const engine::TileGrid grid = engine::plan_tile_grid(kWidth, kHeight, tile_w, tile_h, 16, g_scale);
            f.tiles = grid.cols * grid.rows;
            for (int round = 0; round < o.rounds; ++round) {
                const std::string load = load_average();
                const RunTimes before = whole_frame_runs(reference, frames[0], kWidth, kHeight, o.runs);
                const JobRun run = run_job(config, short_clip, model, dir);
                const RunTimes after = whole_frame_runs(reference, frames[0], kWidth, kHeight, o.runs);
                if (run.frames != frames.size()) fail("the job wrote " + std::to_string(run.frames) + " frames");
                const double ref = (before.median + after.median) / 2;
                const double ratio = run.wall / (static_cast<double>(frames.size()) * ref);
                std::printf("  %s round %d (load %s): job %.2f s (cpu %.1f s own + %.1f s ffmpeg, %llu threads started, "
                            "VmHWM %s), Run() %.3f s -> %.3f\n",
                            f.label.c_str(), round + 1, load.c_str(), run.wall, run.self_cpu, run.children_cpu,
                            static_cast<unsigned long long>(run.threads), mib(run.hwm).c_str(), ref, ratio);
                f.ratios.push_back(ratio);
                f.walls.push_back(run.wall);
                f.refs.push_back(ref);
                f.own.push_back(run.self_cpu);
                f.children.push_back(run.children_cpu);
                if (round == 0 || run.hwm > f.short_run.hwm) f.short_run = run;
            }
            if (std::find(o.long_configs.begin(), o.long_configs.end(), config) != o.long_configs.end()) {
                f.long_run = run_job(config, long_clip, model, dir);
                f.has_long = true;
                std::printf("  %s long clip: job %.2f s (%llu frames, %llu threads started, VmHWM %s)\n", f.label.c_str(),
                            f.long_run.wall, static_cast<unsigned long long>(f.long_run.frames),
                            static_cast<unsigned long long>(f.long_run.threads), mib(f.long_run.hwm).c_str());
            }
            all.push_back(f);
        }
    }

    std::printf("\nupscale job all-in / (frames x default Run() of the whole frame), %zu frames\n", frames.size());
    std::printf("| scale, tiles | /frame | ratio best | ratio median | job wall | Run() | job cpu | ffmpeg cpu |\n");
    std::printf("|--------------|--------|------------|--------------|----------|-------|---------|------------|\n");
    for (const auto& f : all) {
        std::printf("| %-12s | %6zu | %10.3f | %12.3f | %6.2f s | %.3f s | %5.1f s | %8.1f s |\n", f.label.c_str(),
                    f.tiles, stats(f.ratios).min, stats(f.ratios).median, stats(f.walls).median, stats(f.refs).median,
                    stats(f.own).median, stats(f.children).median);
    }
    std::printf("\npeak memory (VmHWM of the job's process) and threads started (pthread_create calls during the job)\n");
    std::printf("| scale, tiles | short frames | VmHWM      | threads | long frames | VmHWM      | threads | threads per frame |\n");
    std::printf("|--------------|--------------|------------|---------|-------------|------------|---------|-------------------|\n");
    for (const auto& f : all) {
        if (!f.has_long) {
            std::printf("| %-12s | %12llu | %10s | %7llu | %11s | %10s | %7s | %17s |\n", f.label.c_str(),
                        static_cast<unsigned long long>(f.short_run.frames), mib(f.short_run.hwm).c_str(),
                        static_cast<unsigned long long>(f.short_run.threads), "-", "-", "-", "-");
            continue;
        }
        const double per_frame = (static_cast<double>(f.long_run.threads) - static_cast<double>(f.short_run.threads)) /
                                 (static_cast<double>(f.long_run.frames) - static_cast<double>(f.short_run.frames));
        std::printf("| %-12s | %12llu | %10s | %7llu | %11llu | %10s | %7llu | %17.2f |\n", f.label.c_str(),
                    static_cast<unsigned long long>(f.short_run.frames), mib(f.short_run.hwm).c_str(),
                    static_cast<unsigned long long>(f.short_run.threads),
                    static_cast<unsigned long long>(f.long_run.frames), mib(f.long_run.hwm).c_str(),
                    static_cast<unsigned long long>(f.long_run.threads), per_frame);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

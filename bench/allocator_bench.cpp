// Whole-frame inference under each memory allocator candidate, against ONNX Runtime's default CPU
// session (no option changed) in the same process:
//   glibc          the C library's malloc as it comes;
//   glibc-keep     the C library's malloc told to keep freed memory (no mapping of its own for large
//                  blocks, no trimming, one heap for all threads), through GLIBC_TUNABLES;
//   jemalloc       Debian's libjemalloc.so.2 preloaded, its own settings;
//   jemalloc-keep  the same with the programs' settings (platform/allocator_settings.h): what both
//                  programs and the tests link;
//   mimalloc       Debian's libmimalloc.so.2 preloaded.
// The figures that matter most are the page faults per run (each one a page mapped afresh) and the
// peak memory; wall times follow them on a quiet machine.
// The project's session (load_session on the CPU, memory arena off) runs on the main thread and on
// a thread of its own, as the desktop job runs it. Each candidate runs in a child process of its own
// (this program with --child), rounds interleaved so that a busy machine slows them alike.
//
//   allocator_bench [--scale 4] [--size 640x360] [--runs 6] [--rounds 2] [--model PATH]
//                   [--candidates glibc,glibc-keep,jemalloc,jemalloc-keep,mimalloc]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_support.h"
#include "engine/inference_session.h"
#include "platform/allocator_settings.h"
#include "platform/process.h"
#include "settings/onnxruntime_locator.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::bench;

struct Options {
    fs::path model;
    std::uint64_t scale = 4, width = 640, height = 360;
    int runs = 6, rounds = 2;
    std::vector<std::string> candidates{"glibc", "glibc-keep", "jemalloc", "jemalloc-keep", "mimalloc"};
};

// --child CANDIDATE MODEL WIDTH HEIGHT RUNS RESULT
int child_main(char** argv) {
    const std::string candidate = argv[2];
    const fs::path model = argv[3];
    const std::uint64_t width = std::stoull(argv[4]), height = std::stoull(argv[5]);
    const int runs = std::stoi(argv[6]);
    const auto frame = test_pattern(width, height);
    engine::InferenceSession reference = default_ort_session(model);
    auto project = engine::load_session(model, std::nullopt, engine::ExecutionProvider::Cpu,
                                        {{"h", static_cast<std::int64_t>(height)}, {"w", static_cast<std::int64_t>(width)}},
                                        std::nullopt);
    if (!project) fail(project.error().message);
    const RunTimes ref = whole_frame_runs(reference, frame, width, height, runs);
    const RunTimes main_thread = whole_frame_runs(*project, frame, width, height, runs);
    RunTimes worker;
    std::thread([&] { worker = whole_frame_runs(*project, frame, width, height, runs); }).join();
    std::ofstream out(argv[7]);
    out << "reference=" << ref.median << "\nmain=" << main_thread.median << "\nworker=" << worker.median
        << "\nreference_sys=" << ref.system_cpu << "\nmain_sys=" << main_thread.system_cpu
        << "\nworker_sys=" << worker.system_cpu << "\nreference_faults=" << ref.faults
        << "\nmain_faults=" << main_thread.faults << "\nworker_faults=" << worker.faults
        << "\nreference_cpu=" << ref.cpu << "\nmain_cpu=" << main_thread.cpu << "\nworker_cpu=" << worker.cpu
        << "\nhwm=" << vm_hwm_kib() << "\n";
    return 0;
}

std::map<std::string, double> read_values(const fs::path& file) {
    std::map<std::string, double> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    }
    return values;
}

// Extra environment of a candidate: glibc's tunables, or a preloaded allocator and its settings.
std::vector<std::string> env_for(const std::string& candidate) {
    if (candidate == "glibc-keep") {
        return {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295:"
                "glibc.malloc.arena_max=1"};
    }
    if (candidate == "jemalloc") return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"};
    if (candidate == "jemalloc-keep") {
        return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2",
                std::string("MALLOC_CONF=") + platform::kAllocatorSettings};
    }
    if (candidate == "mimalloc") return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"};
    if (candidate != "glibc") fail("unknown candidate " + candidate);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_program_name("allocator_bench");
    settings::setup_onnxruntime();
    if (argc == 8 && std::string(argv[1]) == "--child") return child_main(argv);
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--model") o.model = in.value();
        else if (arg == "--scale") o.scale = std::stoull(in.value());
        else if (arg == "--size") std::tie(o.width, o.height) = in.size();
        else if (arg == "--runs") o.runs = std::max(2, std::stoi(in.value()));
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(in.value()));
        else if (arg == "--candidates") o.candidates = split_list(in.value());
        else in.unknown();
    }
    if (o.model.empty()) o.model = default_model_path(o.scale);
    if (!fs::exists(o.model)) fail("model not found: " + o.model.string() + " (run tools/fetch-real-models)");
    const auto self = platform::executable_path();
    if (!self) fail("cannot find this program's file");
    const fs::path dir = fs::temp_directory_path() / ("qrv-allocator-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("model: %s, %llux%llu whole frame, %d runs per session after three warm-up runs, %d rounds\n",
                o.model.string().c_str(), static_cast<unsigned long long>(o.width),
                static_cast<unsigned long long>(o.height), o.runs, o.rounds);

    struct Figures {
        std::vector<double> reference, main, worker;
        std::map<std::string, std::vector<double>> counts;
        double hwm = 0;
    };
    std::map<std::string, Figures> all;
    for (int round = 0; round < o.rounds; ++round) {
        for (const auto& candidate : o.candidates) {
            const fs::path result = dir / "result.txt";
            std::vector<std::string> argv{"/usr/bin/env"};
            for (const auto& e : env_for(candidate)) {
                if (e.starts_with("LD_PRELOAD=") && !fs::exists(e.substr(11))) {
                    fail(e.substr(11) + " not found (apt-get install libjemalloc2 libmimalloc2.0)");
                }
                argv.push_back(e);
            }
            argv.insert(argv.end(), {self->string(), "--child", candidate, o.model.string(), std::to_string(o.width),
                                     std::to_string(o.height), std::to_string(o.runs), result.string()});
            const ChildRun run = run_measured(argv, dir / "child.log");
            if (run.status != 0) fail(candidate + " failed, see " + (dir / "child.log").string());
            auto v = read_values(result);
            Figures& f = all[candidate];
            f.reference.push_back(v["reference"]);
            f.main.push_back(v["main"]);
            f.worker.push_back(v["worker"]);
            f.hwm = std::max(f.hwm, v["hwm"]);
            for (const char* key : {"reference_sys", "main_sys", "worker_sys", "reference_faults", "main_faults",
                                    "worker_faults", "reference_cpu", "main_cpu", "worker_cpu"}) {
                f.counts[key].push_back(v[key]);
            }
            std::printf("  round %d %-8s: default Run() %.3f s, project session main thread %.3f s, worker thread %.3f s "
                        "(load %s)\n",
                        round + 1, candidate.c_str(), v["reference"], v["main"], v["worker"], load_average().c_str());
        }
    }
    std::printf("\nmedians over the rounds; wall time depends on the machine's load, processor time and page faults "
                "much less\n");
    std::printf("| allocator | session | Run() wall | / default | cpu per run | system cpu | minor faults | VmHWM |\n");
    std::printf("|-----------|---------|------------|-----------|-------------|------------|--------------|-------|\n");
    for (const auto& candidate : o.candidates) {
        Figures& f = all[candidate];
        const double ref = stats(f.reference).median;
        const struct {
            const char* label;
            const char* key;
            double wall;
        } sessions[] = {{"default", "reference", ref},
                        {"main", "main", stats(f.main).median},
                        {"worker", "worker", stats(f.worker).median}};
        for (const auto& s : sessions) {
            const std::string key = s.key;
            std::printf("| %-9s | %-7s | %8.3f s | %9.2f | %9.2f s | %8.3f s | %12.0f | %s |\n", candidate.c_str(),
                        s.label, s.wall, s.wall / ref, stats(f.counts[key + "_cpu"]).median,
                        stats(f.counts[key + "_sys"]).median, stats(f.counts[key + "_faults"]).median,
                        mib(static_cast<std::uint64_t>(f.hwm)).c_str());
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

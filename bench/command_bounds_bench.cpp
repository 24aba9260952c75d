// What the largest counts and lists a command takes from the page cost:
//   1. probe_thumbs on a 2 s 320x240 clip with a given count (10, the largest allowed, 2^63 - 1), each
//      in a child of its own: its peak memory (VmHWM), wall time and answer. A child still running
//      after --limit-seconds is stopped and reported as such, with the peak it had reached;
//   2. next_export_path with a reserved list of N paths that are exactly the names it would give
//      (the worst case: N + 1 candidates are tried): wall time on the calling thread, best of rounds.
//
//   command_bounds_bench [--thumbs 10,100,9223372036854775807] [--reserved 1000,10000,60000]
//                        [--limit-seconds 10] [--rounds 3]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bench_support.h"
#include "platform/process.h"
#include "shell/file_commands.h"
#include "shell/media_commands.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::bench;

struct Options {
    std::vector<std::string> thumbs = {"10", "100", "9223372036854775807"};
    std::vector<std::string> reserved = {"1000", "10000", "60000"};
    double limit_seconds = 10;
    int rounds = 3;
};

Options parse(int argc, char** argv) {
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--thumbs") o.thumbs = split_list(in.value());
        else if (arg == "--reserved") o.reserved = split_list(in.value());
        else if (arg == "--limit-seconds") o.limit_seconds = std::stod(in.value());
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(in.value()));
        else in.unknown();
    }
    return o;
}

// The child: one probe_thumbs call; prints its answer in one line. Exit 0 answered, 1 refused or
// failed, 3 still running at the limit.
int thumbs_child(const std::string& clip, const std::string& count, double limit_seconds) {
    std::thread([limit_seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(limit_seconds));
        std::printf("still running after %.0f s\n", limit_seconds);
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();
    auto reply = shell::probe_thumbs(Json{{"path", clip}, {"count", std::stoull(count)}});
    if (!reply) {
        std::printf("error: %s\n", reply.error().message.c_str());
        return 1;
    }
    std::printf("%zu thumbnails\n", reply->size());
    return 0;
}

std::string last_line(const fs::path& log) {
    std::FILE* f = std::fopen(log.c_str(), "r");
    if (!f) return "";
    std::string text, line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, f)) {
        line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty()) text = line;
    }
    std::fclose(f);
    return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

struct ExportPathRun {
    double wall = 0;
    std::string refusal;  // the argument error, when the list was refused
};

ExportPathRun next_export_path_run(std::size_t reserved_count) {
    Json reserved = Json::array();
    for (std::size_t n = 1; n <= reserved_count; ++n) reserved.push_back("/no/such/folder/clip_" + std::to_string(n) + "_m.mp4");
    const Json args = {{"dir", "/no/such/folder"}, {"stem", "clip"}, {"model", "m"}, {"ext", "mp4"},
                       {"reserved", std::move(reserved)}};
    const auto start = Clock::now();
    auto reply = shell::next_export_path(args);
    ExportPathRun run{seconds_since(start), {}};
    if (!reply) {
        run.refusal = reply.error().message;
    } else if (*reply != Json("/no/such/folder/clip_" + std::to_string(reserved_count + 1) + "_m.mp4")) {
        fail("next_export_path gave " + reply->dump());
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    set_program_name("command_bounds_bench");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && std::string(argv[1]) == "--thumbs-child") return thumbs_child(argv[2], argv[3], std::stod(argv[4]));
    const Options o = parse(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("qrv-bounds-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.mp4";
    make_clip(clip, 320, 240, 24, 2.0, "testsrc2");
    const auto self = platform::executable_path();
    if (!self) fail("cannot find this program's file");

    std::printf("probe_thumbs on a 2 s 320x240 clip, one child each (peak = the child's VmHWM)\n");
    for (const auto& count : o.thumbs) {
        const fs::path log = dir / ("thumbs-" + count + ".log");
        const ChildRun run =
            run_measured({self->string(), "--thumbs-child", clip.string(), count, std::to_string(o.limit_seconds)}, log);
        std::printf("  count %-20s peak %8.1f MiB  wall %6.2f s  %s\n", count.c_str(), run.hwm_kib / 1024.0, run.wall,
                    last_line(log).c_str());
    }

    std::printf("next_export_path with every candidate reserved (best of %d, main-thread time)\n", o.rounds);
    for (const auto& text : o.reserved) {
        const std::size_t count = std::stoull(text);
        std::vector<double> walls;
        std::string refusal;
        for (int r = 0; r < o.rounds; ++r) {
            const ExportPathRun run = next_export_path_run(count);
            walls.push_back(run.wall);
            refusal = run.refusal;
        }
        const Stats s = stats(walls);
        std::printf("  %6zu reserved: best %.6f s  median %.6f s  %s\n", count, s.min, s.median,
                    refusal.empty() ? "answered" : ("refused: " + refusal).c_str());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

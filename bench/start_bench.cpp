// The fixed costs around the frames, on generated clips:
//   1. `qrv_cli upscale` of a 6-frame 64x48 clip (start, probes, encoder choice, model load, decoder
//      and encoder, the frame-count check): wall time against the outside tools in their default
//      setup on the same clip, ffmpeg transcoding it alone (`ffmpeg -i clip out.mp4`) plus ONNX
//      Runtime's default session created and run on its 6 frames (in this process, the library
//      already loaded); beside them the start of one bare `ffprobe -version` (the floor of every
//      child process). Rounds alternate the three. qrv_cli keeps what the tools can do in its data
//      folder (a folder of the bench's own): the first round finds none, the others find it;
//   2. the desktop import of a 10 s 1080p clip as the interface runs it: the probe (probe_video's
//      ffprobe), then probe_thumbs with 10 and probe_content at the same time (the command bodies;
//      no face detector is installed, as on a first start).
// Best and median of the rounds, with the load average beside them; the ratio uses each round's
// own reference.
//
//   start_bench [--model PATH] [--rounds 5] [--import-seconds 10] [--import-size 1920x1080] [--skip-import]
//               [--cli PATH]
//
// Without --model the real realesr-animevideov3 x2 model is used; --cli times another qrv_cli build
// (the one beside this program by default).

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "bench_support.h"
#include "engine/frame_conversion.h"
#include "engine/overlapped_engine.h"
#include "media/tool_location.h"
#include "media/video_probe.h"
#include "platform/process.h"
#include "settings/onnxruntime_locator.h"
#include "shell/media_commands.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::bench;

struct Options {
    fs::path model = default_model_path();
    fs::path cli;
    int rounds = 5;
    double import_seconds = 10;
    std::uint64_t import_width = 1920, import_height = 1080;
    bool import = true;
};

Options parse(int argc, char** argv) {
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--model") o.model = in.value();
        else if (arg == "--cli") o.cli = in.value();
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(in.value()));
        else if (arg == "--import-seconds") o.import_seconds = std::stod(in.value());
        else if (arg == "--import-size") std::tie(o.import_width, o.import_height) = in.size();
        else if (arg == "--skip-import") o.import = false;
        else in.unknown();
    }
    if (!fs::exists(o.model)) fail("model not found: " + o.model.string() + " (run tools/fetch-real-models)");
    return o;
}

void print_times(const char* what, const std::vector<double>& times, const std::vector<std::string>& loads) {
    const Stats s = stats(times);
    std::string all;
    for (std::size_t i = 0; i < times.size(); ++i) {
        char item[64];
        std::snprintf(item, sizeof item, "%s%.2f s (load %s)", i ? ", " : "", times[i], loads[i].c_str());
        all += item;
    }
    std::printf("%s: best %.3f s, median %.3f s\n  rounds: %s\n", what, s.min, s.median, all.c_str());
}

// One run of the default session on a whole rgb24 frame.
void whole_frame_input_run(engine::InferenceSession& session, const std::vector<std::uint8_t>& frame,
                           std::uint64_t width, std::uint64_t height) {
    engine::Image floats(width, height);
    engine::bytes_to_floats_parallel(floats.mutable_values(), frame.size(), frame);
    const std::vector<float> input = engine::planar_tile_input(floats, {0, 0, width, height, 0, 0});
    if (auto out = engine::run_model(session, input, width, height); !out) fail(out.error().message);
}

double import_once(const fs::path& clip) {
    const auto start = Clock::now();
    auto probe = media::run_ffprobe(clip);
    if (!probe) fail(probe.error().message);
    Result<Json> thumbs = Json(nullptr), content = Json(nullptr);
    {
        std::jthread thumbs_task([&] { thumbs = shell::probe_thumbs(Json{{"path", clip.string()}, {"count", std::uint64_t{10}}}); });
        std::jthread content_task([&] { content = shell::probe_content(Json{{"path", clip.string()}}); });
    }
    const double wall = seconds_since(start);
    if (!thumbs) fail("probe_thumbs: " + thumbs.error().message);
    if (!content) fail("probe_content: " + content.error().message);
    if (!thumbs->is_array() || thumbs->size() != 10) fail("probe_thumbs gave no 10 thumbnails");
    return wall;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_program_name("start_bench");
    settings::setup_onnxruntime();
    const Options o = parse(argc, argv);
    const fs::path cli = o.cli.empty() ? platform::executable_dir() / "qrv_cli" : o.cli;
    if (!fs::exists(cli)) fail(cli.string() + " not found (build qrv_cli)");
    const fs::path dir = fs::temp_directory_path() / ("qrv-start-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "app-data");
    // The import's commands read the application data folder: an empty one (no face detector).
    ::setenv("QRV_APP_DATA", (dir / "app-data").c_str(), 1);
    std::printf("%ld processors, %d rounds\n", ::sysconf(_SC_NPROCESSORS_ONLN), o.rounds);

    const fs::path tiny = dir / "tiny.mp4";
    make_clip(tiny, 64, 48, 24, 6.0 / 24.0, "testsrc2");
    auto ffprobe = media::tool_command("ffprobe");
    if (!ffprobe) fail(ffprobe.error().message);
    auto ffmpeg = media::tool_command("ffmpeg");
    if (!ffmpeg) fail(ffmpeg.error().message);
    const auto frames = decode_frames(tiny, 64, 48);
    if (frames.size() != 6) fail("the clip has " + std::to_string(frames.size()) + " frames, not 6");
    { auto loaded = default_ort_session(o.model); }  // the library and its environment, loaded once
    std::vector<double> bare, whole, transcode, runtime, ratios;
    std::vector<std::string> bare_loads, whole_loads, transcode_loads, runtime_loads;
    for (int round = 0; round < o.rounds; ++round) {
        std::error_code ec;
        transcode_loads.push_back(load_average());
        const fs::path alone = dir / "ffmpeg-out.mp4";
        fs::remove(alone, ec);
        const ChildRun encoded =
            run_measured({ffmpeg->program.string(), "-v", "error", "-nostdin", "-i", tiny.string(), alone.string()},
                         dir / "ffmpeg.log");
        if (encoded.status != 0) fail("ffmpeg failed, see " + (dir / "ffmpeg.log").string());
        transcode.push_back(encoded.wall);

        runtime_loads.push_back(load_average());
        const auto start = Clock::now();
        {
            engine::InferenceSession session = default_ort_session(o.model);
            for (const auto& frame : frames) whole_frame_input_run(session, frame, 64, 48);
        }
        runtime.push_back(seconds_since(start));

        bare_loads.push_back(load_average());
        const ChildRun version = run_measured({ffprobe->program.string(), "-version"}, dir / "ffprobe.log");
        bare.push_back(version.wall);
        const fs::path out = dir / "tiny-out.mp4";
        fs::remove(out, ec);
        whole_loads.push_back(load_average());
        const ChildRun run = run_measured({cli.string(), "upscale", "--model", o.model.string(), "--scale", "2", "-i",
                                           tiny.string(), "-o", out.string()},
                                          dir / "qrv_cli.log");
        if (run.status != 0) fail("qrv_cli failed (" + platform::describe_wait_status(run.status) + "), see " +
                                  (dir / "qrv_cli.log").string());
        whole.push_back(run.wall);
        ratios.push_back(run.wall / (transcode.back() + runtime.back()));
    }
    std::printf("\nfixed cost: qrv_cli upscale of a 6-frame 64x48 clip (%s)\n", o.model.filename().string().c_str());
    print_times("qrv_cli wall", whole, whole_loads);
    print_times("ffmpeg transcoding the clip alone", transcode, transcode_loads);
    print_times("ONNX Runtime default session created + 6 frames", runtime, runtime_loads);
    const Stats r = stats(ratios);
    std::printf("qrv_cli / (ffmpeg + ONNX Runtime): best %.2f, median %.2f (first round, nothing kept yet: %.2f)\n",
                r.min, r.median, ratios.front());
    print_times("one bare ffprobe -version (a child's floor)", bare, bare_loads);

    if (o.import) {
        const fs::path clip = dir / "import.mp4";
        make_clip(clip, o.import_width, o.import_height, 24, o.import_seconds, "testsrc2");
        std::vector<double> times;
        std::vector<std::string> loads;
        for (int round = 0; round < o.rounds; ++round) {
            loads.push_back(load_average());
            times.push_back(import_once(clip));
        }
        std::printf("\nimport of a %.0f s %llux%llu clip: probe, then probe_thumbs (10) and probe_content together\n",
                    o.import_seconds, static_cast<unsigned long long>(o.import_width),
                    static_cast<unsigned long long>(o.import_height));
        print_times("import wall", times, loads);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

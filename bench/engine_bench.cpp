// The tile engine's figures on one frame, printed to stdout:
//   1. engine overhead: upscale_overlapped vs. the bare session runs over the same tiles, same session;
//   2. frame conversion both ways vs. the per-frame inference time;
//   3. throughput of tile sides 128, 256, 384 and 512.
// Rounds alternate between the forms so that a busy machine slows both alike; the minimum and the
// median of the rounds are printed.
//
//   engine_bench [--model PATH] [--scale S] [--width W] [--height H] [--rounds N] [--tile T]
//                [--sides-width W --sides-height H] [--skip-sides]
//
// Without --model the real Real-ESRGAN animevideov3 x2 model converted by tools/fetch-real-models is used
// (~/.cache/qorvin/models/realesr-animevideov3-x2.onnx); the bench says which model ran.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/frame_conversion.h"
#include "engine/inference_session.h"
#include "engine/overlapped_engine.h"
#include "engine/parallel_chunks.h"
#include "engine/tile_grid.h"
#include "settings/onnxruntime_locator.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv::engine;
using namespace qrv::bench;

// The scale is not read from the model: --model leaves it at 2, so a model with another factor
// needs --scale given beside it. The sides-width and sides-height pair sizes a second, larger
// frame used only by the tile side comparison; width, height and tile serve the other two
// measurements.
struct Options {
    fs::path model = default_model_path(2);
    std::uint64_t scale = 2;
    std::uint64_t width = 640, height = 360;
    std::uint64_t tile = 256;
    int rounds = 5;
    std::uint64_t sides_width = 1280, sides_height = 720;
    bool sides = true;
};

// Rounds are raised to at least 1, so the figures below have a sample to take a minimum and a
// median from.
Options parse(int argc, char** argv) {
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--model") o.model = in.value();
        else if (arg == "--scale") o.scale = std::stoull(in.value());
        else if (arg == "--width") o.width = std::stoull(in.value());
        else if (arg == "--height") o.height = std::stoull(in.value());
        else if (arg == "--tile") o.tile = std::stoull(in.value());
        else if (arg == "--rounds") o.rounds = std::max(1, std::stoi(in.value()));
        else if (arg == "--sides-width") o.sides_width = std::stoull(in.value());
        else if (arg == "--sides-height") o.sides_height = std::stoull(in.value());
        else if (arg == "--skip-sides") o.sides = false;
        else in.unknown();
    }
    // Checked after the loop, so a missing default model does not matter when --model names
    // another one.
    if (!fs::exists(o.model)) fail("model not found: " + o.model.string() + " (run tools/fetch-real-models)");
    return o;
}

// Takes three bytes per pixel, and each byte becomes one float of the image, so bytes must hold
// width x height x 3 values. Not timed; conversion() measures the same call separately.
Image to_floats(const std::vector<std::uint8_t>& bytes, std::uint64_t width, std::uint64_t height) {
    Image frame(width, height);
    bytes_to_floats_parallel(frame.mutable_values(), chunk_length(bytes.size(), processor_count()), bytes);
    return frame;
}

// Opens the model on the CPU for one fixed tile size and keeps only the first session of the list;
// the rest go when the list does. A failure ends the bench.
InferenceSession open(const fs::path& model, std::uint64_t tile_w, std::uint64_t tile_h) {
    auto sessions = open_tiled_sessions(model, ExecutionProvider::Cpu, tile_w, tile_h);
    if (!sessions) fail(sessions.error().message);
    return std::move(sessions->front());
}

// The time is taken before the result is checked and while the output image is still alive, so
// neither the check nor freeing that image is counted.
double engine_seconds(const Image& frame, const TileGrid& grid, std::vector<InferenceSession>& sessions) {
    const auto start = Clock::now();
    auto out = upscale_overlapped(frame, grid, sessions);
    const double elapsed = seconds_since(start);
    if (!out) fail(out.error().message);
    return elapsed;
}

// Hands the engine's median time back through per_frame_seconds, which conversion() needs as its
// divisor.
void engine_overhead(const Options& o, const Image& frame, double& per_frame_seconds) {
    // The size chosen here can differ from the one asked for. Grid, session and warm-up all use
    // the chosen size, so they must stay together. The 16 in the grid call is the overlap, and the
    // printed text repeats it as a literal.
    const auto [tile_w, tile_h] = choose_tile_size("esrgan", o.tile, true, o.width, o.height, o.scale);
    const TileGrid grid = plan_tile_grid(o.width, o.height, tile_w, tile_h, 16, o.scale);
    const auto tiles = list_tiles(grid);
    std::vector<InferenceSession> sessions;
    sessions.push_back(open(o.model, tile_w, tile_h));
    std::vector<std::vector<float>> inputs;
    for (const auto& t : tiles) inputs.push_back(planar_tile_input(frame, t));

    // Warm-up: the first runs allocate.
    for (int i = 0; i < 2; ++i) (void)run_model(sessions[0], inputs[0], tile_w, tile_h);

    // Tile inputs were cut before the clock starts, so the bare figure holds session runs and the
    // release of their outputs. The engine gets the whole frame and has to do its own cutting
    // inside its time, which is part of the overhead being measured.
    std::vector<double> bare, engine;
    for (int round = 0; round < o.rounds; ++round) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            auto out = run_model(sessions[0], inputs[i], tiles[i].w, tiles[i].h);
            if (!out) fail(out.error().message);
        }
        bare.push_back(seconds_since(start));
        engine.push_back(engine_seconds(frame, grid, sessions));
    }
    const Stats b = stats(bare), e = stats(engine);
    // The median rather than the minimum, so that the conversion share is set against a typical
    // frame.
    per_frame_seconds = e.median;
    std::printf("engine vs bare runs: %llux%llu frame, x%llu, tiles %llux%llu (%llu x %llu = %zu), overlap 16, %d rounds\n",
                static_cast<unsigned long long>(o.width), static_cast<unsigned long long>(o.height),
                static_cast<unsigned long long>(o.scale), static_cast<unsigned long long>(tile_w),
                static_cast<unsigned long long>(tile_h), static_cast<unsigned long long>(grid.cols),
                static_cast<unsigned long long>(grid.rows), tiles.size(), o.rounds);
    std::printf("  bare session runs: min %.3f s, median %.3f s\n", b.min, b.median);
    std::printf("  engine:            min %.3f s, median %.3f s\n", e.min, e.median);
    // Each percentage compares like with like, minimum with minimum, and the two minima may come
    // from different rounds. An engine time of 1.05 s against 1.00 s bare prints +5.0 %; noise can
    // make it negative.
    std::printf("  engine / bare:     min %+.1f %%, median %+.1f %%\n", (e.min / b.min - 1) * 100,
                (e.median / b.median - 1) * 100);
}

// Must run after engine_overhead, since it divides by the time measured there. At 640x360 and x2
// the input has 691,200 values and the output 2,764,800, so the way back to bytes handles four
// times as many.
void conversion(const Options& o, double per_frame_seconds) {
    const auto in_bytes = test_pattern(o.width, o.height);
    Image in_floats(o.width, o.height);
    const std::uint64_t out_values = o.width * o.scale * o.height * o.scale * 3;
    // A flat image stands in for the model's output, so no inference is needed here. All buffers
    // are made before the loop, which keeps their allocation out of the times.
    const Image out_floats(o.width * o.scale, o.height * o.scale, 0.5f);
    std::vector<std::uint8_t> out_bytes(out_values);
    const int repeats = 50;
    std::vector<double> to_f, to_b;
    for (int i = 0; i < repeats; ++i) {
        auto start = Clock::now();
        bytes_to_floats_parallel(in_floats.mutable_values(), chunk_length(in_bytes.size(), processor_count()),
                                 in_bytes);
        to_f.push_back(seconds_since(start));
        start = Clock::now();
        floats_to_bytes_parallel(out_bytes, chunk_length(out_values, processor_count()), out_floats.values());
        to_b.push_back(seconds_since(start));
    }
    const Stats f = stats(to_f), b = stats(to_b);
    std::printf("frame conversion (%u processors), %d repeats:\n", processor_count(), repeats);
    std::printf("  bytes -> floats, %zu values: min %.3f ms, median %.3f ms\n", in_floats.values().size(), f.min * 1e3,
                f.median * 1e3);
    std::printf("  floats -> bytes, %zu values: min %.3f ms, median %.3f ms\n", out_floats.values().size(), b.min * 1e3,
                b.median * 1e3);
    // The two medians are added because a frame is converted once each way: 0.2 ms + 0.8 ms
    // against 0.5 s of inference gives 0.20 %.
    std::printf("  both / per-frame inference (%.3f s): %.2f %%\n", per_frame_seconds,
                (f.median + b.median) / per_frame_seconds * 100);
}

void tile_sides(const Options& o) {
    const auto bytes = test_pattern(o.sides_width, o.sides_height);
    const Image frame = to_floats(bytes, o.sides_width, o.sides_height);
    // Half the rounds, rounded down, but at least 2: 5 gives 2, 9 gives 4, and 1 gives 2.
    const int rounds = std::max(2, o.rounds / 2);
    std::printf("tile sides on a %llux%llu frame, x%llu, overlap 16, %d rounds round-robin:\n",
                static_cast<unsigned long long>(o.sides_width), static_cast<unsigned long long>(o.sides_height),
                static_cast<unsigned long long>(o.scale), rounds);
    // Each side keeps its own open session across the rounds, so model loading is never timed; the
    // cost is that all four sessions are in memory together.
    struct Side {
        std::uint64_t side;
        TileGrid grid;
        std::vector<InferenceSession> sessions;
        std::vector<double> times;
    };
    std::vector<Side> sides;
    for (std::uint64_t side : {128, 256, 384, 512}) {
        const auto [tile_w, tile_h] = choose_tile_size("esrgan", side, true, o.sides_width, o.sides_height, o.scale);
        Side s{side, plan_tile_grid(o.sides_width, o.sides_height, tile_w, tile_h, 16, o.scale), {}, {}};
        s.sessions.push_back(open(o.model, tile_w, tile_h));
        (void)engine_seconds(frame, s.grid, s.sessions);  // warm-up
        sides.push_back(std::move(s));
    }
    // Every side runs once per round instead of all its rounds in a row, so a slow spell of the
    // machine is spread over the sides.
    for (int round = 0; round < rounds; ++round) {
        for (auto& s : sides) s.times.push_back(engine_seconds(frame, s.grid, s.sessions));
    }
    const double megapixels = static_cast<double>(o.sides_width * o.sides_height) / 1e6;
    for (const auto& s : sides) {
        const Stats t = stats(s.times);
        // Counts every tile at full size, so overlapping pixels count more than once. On 1280x720,
        // a grid of 6 x 3 tiles of 256x256 computes 1.18 MP for 0.92 MP of input, printed as
        // 1.28x.
        const double computed = static_cast<double>(s.grid.cols * s.grid.rows * s.grid.tile_w * s.grid.tile_h) / 1e6;
        std::printf("  %3llu: %2llu tiles of %llux%llu, min %.3f s (%.3f input MP/s), median %.3f s, %.2fx pixels computed\n",
                    static_cast<unsigned long long>(s.side), static_cast<unsigned long long>(s.grid.cols * s.grid.rows),
                    static_cast<unsigned long long>(s.grid.tile_w), static_cast<unsigned long long>(s.grid.tile_h),
                    t.min, megapixels / t.min, t.median, computed / megapixels);
    }
}
}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured
    set_program_name("engine_bench");
    qrv::settings::setup_onnxruntime();
    const Options o = parse(argc, argv);
    std::printf("model: %s\n", o.model.string().c_str());
    const auto bytes = test_pattern(o.width, o.height);
    const Image frame = to_floats(bytes, o.width, o.height);
    // Filled by engine_overhead and read by conversion, so these two calls cannot swap places.
    // tile_sides depends on neither and can be left out.
    double per_frame_seconds = 0;
    engine_overhead(o, frame, per_frame_seconds);
    conversion(o, per_frame_seconds);
    if (o.sides) tile_sides(o);
    return 0;
}

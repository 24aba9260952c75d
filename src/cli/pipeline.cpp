#include "cli/pipeline.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/numbers.h"
#include "cli/cli.h"
#include "cli/tile_planner.h"
#include "engine/frame_conversion.h"
#include "engine/inference_session.h"
#include "engine/job_checks.h"
#include "engine/overlapped_engine.h"
#include "engine/parallel_chunks.h"
#include "engine/recurrent_engine.h"
#include "engine/tile_grid.h"
#include "media/decoder.h"
#include "media/encoder.h"
#include "media/video_probe.h"

namespace qrv::cli {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) { g_interrupted.store(true); }

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t even_side(std::uint64_t frame_side, std::uint64_t tile) {
    return std::max<std::uint64_t>(2, std::min(frame_side, tile) & ~std::uint64_t{1});
}

// Removes the partial output unless it was committed.
class PartialOutput {
public:
    explicit PartialOutput(fs::path final_path) : final_(std::move(final_path)), part_(final_) {
        part_ += ".part";
    }
    ~PartialOutput() {
        if (!committed_) {
            std::error_code ec;
            fs::remove(part_, ec);
        }
    }
    const fs::path& part() const { return part_; }
    Status commit() {
        std::error_code ec;
        fs::rename(part_, final_, ec);
        if (ec) return make_error(ErrorCode::Io, "moving " + part_.string() + " to " + final_.string() + ": " + ec.message());
        committed_ = true;
        return {};
    }

private:
    fs::path final_;
    fs::path part_;
    bool committed_ = false;
};

// What both drivers share around their per-frame model step.
struct RunContext {
    const UpscaleOptions& options;
    media::VideoProbe probe;
    std::uint64_t out_w = 0, out_h = 0;
};

using FrameStep = std::function<Result<engine::FloatFrame>(const engine::FloatFrame&)>;
using ProgressLine = std::function<std::string(std::uint64_t done, const std::string& total_text, double fps,
                                               double elapsed, double eta)>;

Status run_frames(const RunContext& run, const FrameStep& step,
                  const ProgressLine& progress_line, std::uint64_t& frames_done, double& elapsed_total) {
    const auto& o = run.options;
    const std::uint64_t w = run.probe.width, h = run.probe.height;
    PartialOutput output(o.output);

    auto decoder = media::spawn_decoder(o.input, w, h, std::nullopt, {});
    if (!decoder) return decoder.error();
    media::EncoderSettings settings;
    settings.output_path = output.part().string();
    settings.source_path = o.input;
    settings.frame_width = settings.output_width = run.out_w;
    settings.frame_height = settings.output_height = run.out_h;
    settings.frame_rate = run.probe.r_frame_rate;
    settings.codec = o.codec;
    settings.audio = "copy";
    settings.rate = media::Quality{o.quality};
    auto encoder = media::spawn_encoder(settings);
    if (!encoder) return encoder.error();

    const auto start = Clock::now();
    const std::size_t in_values = w * h * 3;
    const std::size_t out_values = run.out_w * run.out_h * 3;
    const unsigned processors = engine::processor_count();
    // Ctrl-C reaches ffmpeg too (same process group); report the cancel rather than its death.
    auto failed = [](Error error) { return g_interrupted.load() ? cancelled_error() : std::move(error); };
    while (frames_done < o.max_frames) {
        if (g_interrupted.load()) return cancelled_error();
        auto bytes = media::decoder_next_frame(*decoder);
        if (!bytes) return failed(bytes.error());
        if (!*bytes) break;
        engine::FloatFrame frame(in_values);
        engine::bytes_to_floats_parallel(frame, engine::chunk_length(in_values, processors), **bytes);
        auto result = step(frame);
        if (!result) return result.error();
        if (result->size() != out_values) {
            return make_error(ErrorCode::Invalid, "model output has " + std::to_string(result->size()) +
                                                      " values, expected " + std::to_string(out_values));
        }
        std::vector<std::uint8_t> out_bytes(out_values);
        engine::floats_to_bytes_parallel(out_bytes, engine::chunk_length(out_values, processors), *result);
        if (auto s = media::encoder_write_frame(*encoder, out_bytes); !s) return failed(s.error());
        ++frames_done;
        if (frames_done == 1 || frames_done % 10 == 0) {
            const double elapsed = seconds_since(start);
            const double fps = static_cast<double>(frames_done) / elapsed;
            std::string total_text;
            double eta = 0;
            if (run.probe.frames != 0) {
                total_text = "/" + std::to_string(run.probe.frames);
                const std::uint64_t remaining = run.probe.frames > frames_done ? run.probe.frames - frames_done : 0;
                eta = static_cast<double>(remaining) / fps;
            }
            print(progress_line(frames_done, total_text, fps, elapsed, eta));
        }
    }
    if (g_interrupted.load()) return cancelled_error();
    if (auto s = media::wait_encoder(std::move(*encoder)); !s) return failed(s.error());
    if (auto s = output.commit(); !s) return s.error();
    elapsed_total = seconds_since(start);
    return {};
}

double average_ms(const engine::InferenceSession& session) {
    return session.runs == 0 ? 0.0 : session.total_ms / static_cast<double>(session.runs);
}

// Checks shared by both drivers before anything is written.
Result<RunContext> prepare(const UpscaleOptions& options) {
    if (auto s = engine::check_output_target(options.input, options.output); !s) return s.error();
    auto probe = media::run_ffprobe(options.input);
    if (!probe) return probe.error();
    RunContext run{options, *probe, options.scale * probe->width, options.scale * probe->height};
    return run;
}

}  // namespace

void install_interrupt_handlers() noexcept {
    struct sigaction action{};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

Status run_pipeline_tiled(const UpscaleOptions& o) {
    auto prepared = prepare(o);
    if (!prepared) return prepared.error();
    RunContext& run = *prepared;
    const std::uint64_t w = run.probe.width, h = run.probe.height;

    engine::TileGrid grid;
    if (o.tile_w && o.model_id) {
        const auto [tw, th] = engine::choose_tile_size(*o.model_id, *o.tile_w, false, w, h, o.scale);
        grid = engine::plan_tile_grid(w, h, tw, th, o.overlap, o.scale);
    } else if (o.tile_w && o.tile_h) {
        grid = engine::plan_tile_grid(w, h, even_side(w, *o.tile_w), even_side(h, *o.tile_h), o.overlap, o.scale);
    } else if (o.max_area) {
        grid = plan_tiles_for_area(w, h, o.scale, *o.max_area, o.overlap, o.div);
    } else {
        grid = engine::TileGrid{w, h, w, h, 1, 1, o.scale, 0.0f, 0.0f};
    }
    print("input " + std::to_string(w) + "x" + std::to_string(h) + " @ " + run.probe.r_frame_rate + " \u2192 " +
          std::to_string(run.out_w) + "x" + std::to_string(run.out_h) + " (" + std::to_string(o.scale) +
          "x), tiles: " + std::to_string(grid.tile_w) + "x" + std::to_string(grid.tile_h) + " = " +
          std::to_string(grid.cols * grid.rows) + " (" + std::to_string(grid.cols) + " cols \u00d7 " +
          std::to_string(grid.rows) + " rows, overlap " + format_fixed(grid.stride_x, 0) + "x" + format_fixed(grid.stride_y, 0) +
          ")\n");

    std::vector<engine::DimOverride> overrides;
    if (!o.max_area) {
        overrides = {{"h", static_cast<std::int64_t>(grid.tile_h)}, {"w", static_cast<std::int64_t>(grid.tile_w)}};
    }
    auto session = engine::load_session(o.model_path, std::nullopt, static_cast<engine::ExecutionProvider>(o.ep),
                                        overrides, std::nullopt);
    if (!session) return session.error();
    std::vector<engine::InferenceSession> sessions;
    sessions.push_back(std::move(*session));

    std::uint64_t done = 0;
    double elapsed = 0;
    auto step = [&](const engine::FloatFrame& frame) {
        return engine::upscale_overlapped(frame, w, h, grid, sessions);
    };
    auto line = [&](std::uint64_t n, const std::string& total, double fps, double secs, double eta) {
        return "frame " + std::to_string(n) + total + ": " + format_fixed(fps, 1) + " fps, " +
               format_fixed(secs * 1000 / static_cast<double>(n), 0) + " ms/frame, infer " + format_fixed(average_ms(sessions[0]), 0) +
               " ms/tile avg, ETA " + format_fixed(eta, 0) + "s\n";
    };
    if (auto s = run_frames(run, step, line, done, elapsed); !s) return s;
    std::uint64_t runs = 0;
    for (const auto& s : sessions) runs += s.runs;
    print("\ndone: " + std::to_string(done) + " frames in " + format_fixed(elapsed, 1) + "s = " +
          format_fixed(static_cast<double>(done) / elapsed, 2) + " fps\ninference: " + format_fixed(average_ms(sessions[0]), 1) +
          " ms/tile avg on the first session (" + std::to_string(runs) + " tiles total)\noutput: " + o.output + "\n\n");
    return {};
}

Status run_pipeline_recurrent(const UpscaleOptions& o) {
    auto prepared = prepare(o);
    if (!prepared) return prepared.error();
    RunContext& run = *prepared;
    const std::uint64_t w = run.probe.width, h = run.probe.height;
    const std::uint64_t side = o.tile_w.value_or(288);
    const engine::TileGrid grid = engine::plan_tile_grid(w, h, side, side, o.overlap, o.scale);
    print("fgnet: " + std::to_string(w) + "x" + std::to_string(h) + " \u2192 " + std::to_string(run.out_w) + "x" +
          std::to_string(run.out_h) + " (" + std::to_string(o.scale) + "x), tile " + std::to_string(grid.tile_w) +
          "x" + std::to_string(grid.tile_h) + ", " + std::to_string(grid.cols * grid.rows) + " tiles\n");

    auto session = engine::load_session(o.model_path, std::nullopt, static_cast<engine::ExecutionProvider>(o.ep), {},
                                        std::nullopt);
    if (!session) return session.error();

    engine::FloatFrame previous(w * h * 3), previous_output(run.out_w * run.out_h * 3);
    bool first = true;
    auto step = [&](const engine::FloatFrame& frame) -> Result<engine::FloatFrame> {
        if (first) {
            previous = frame;
            engine::resize_bilinear(frame, w, h, previous_output, run.out_w, run.out_h);
            first = false;
        }
        // The command line carries no blend buffers from frame to frame.
        engine::BlendScratch scratch;
        auto result = engine::upscale_frame_recurrent(frame, previous, previous_output, w, h, o.scale, side, grid,
                                                      *session, scratch);
        if (!result) return result.error();
        previous = frame;
        previous_output = *result;
        return result;
    };
    auto line = [&](std::uint64_t n, const std::string& total, double fps, double, double eta) {
        return "frame " + std::to_string(n) + total + ": " + format_fixed(fps, 1) + " fps, infer " +
               format_fixed(average_ms(*session), 0) + " ms/tile, ETA " + format_fixed(eta, 0) + "s\n";
    };
    std::uint64_t done = 0;
    double elapsed = 0;
    if (auto s = run_frames(run, step, line, done, elapsed); !s) return s;
    print("\ndone: " + std::to_string(done) + " frames in " + format_fixed(elapsed, 1) + "s = " +
          format_fixed(static_cast<double>(done) / elapsed, 2) + " fps\ninference: " + format_fixed(average_ms(*session), 1) +
          " ms/tile avg (" + std::to_string(session->runs) + " tiles)\noutput: " + o.output + "\n\n");
    return {};
}

}  // namespace qrv::cli

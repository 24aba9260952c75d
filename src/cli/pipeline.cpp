/*
 * Takes checked options through to a finished video. Both drivers follow one path: prepare vets
 * the target, claims the part file and probes the input; the driver plans the tiles and opens a
 * session; run_frames fills in the export job and runs it; the driver then prints a summary from
 * the counts. RunContext owns the source and the part file for that whole time and must outlive
 * the export, which borrows both. The interrupt flag is the one piece of process-wide state,
 * shared by the signal handlers and the frame loop.
 */
#include "cli/pipeline.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/numbers.h"
#include "cli/cli.h"
#include "cli/tile_planner.h"
#include "engine/inference_session.h"
#include "engine/tile_grid.h"
#include "jobs/frame_loop.h"
#include "jobs/job_checks.h"
#include "jobs/part_file.h"
#include "media/ffmpeg_args.h"
#include "media/stream_facts.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/interrupt.h"

namespace qrv::cli {

namespace {

// Set by SIGINT/SIGTERM once the handlers are installed; the run stops after the current frame.
CancelFlag& interrupt_flag() {
    // Created on first use and kept until the process ends, so the handlers and run_frames refer
    // to the same flag whichever asks first.
    static CancelFlag flag;
    return flag;
}

// The largest output or tile side the drivers accept; larger ones come only from typing mistakes.
constexpr std::uint64_t kMaxSide = 16384;


// What both drivers share around their model.
struct RunContext {
    // A reference, so the caller's options must outlive the context. Both drivers keep the context
    // local, which ensures this.
    const UpscaleOptions& options;
    media::SourceFile source;
    media::VideoProbe probe;
    std::vector<std::string> audio_codecs;
    // Scale times the probed size, filled in by prepare once that product is known to be within
    // kMaxSide.
    std::uint64_t out_w = 0, out_h = 0;
    jobs::PartFile part;
};

using ProgressLine = std::function<std::string(std::uint64_t done, const std::string& total_text, double fps,
                                               double elapsed, double eta)>;

// The shared frame loop with this program's options and progress lines.
Status run_frames(RunContext& run, jobs::MainModel& model, const ProgressLine& progress_line,
                  jobs::ExportCounts& counts) {
    const auto& o = run.options;
    jobs::ExportRun e;
    e.source_input = media::probe_input(run.probe);
    e.width = run.probe.width;
    e.height = run.probe.height;
    e.span = media::frame_span(run.probe, 0);
    e.out_width = run.out_w;
    e.out_height = run.out_h;
    // Frame and output sizes are equal, so the model's picture is encoded at the size it comes
    // out.
    e.encoder.frame_width = e.encoder.output_width = run.out_w;
    e.encoder.frame_height = e.encoder.output_height = run.out_h;
    e.encoder.frame_rate = run.probe.r_frame_rate;
    e.encoder.codec = o.codec;
    e.encoder.audio = "copy";
    // Empty when the probe reported no audio codecs.
    e.encoder.source_audio_codecs = run.audio_codecs;
    e.encoder.rate = media::Quality{o.quality};
    e.encoder.picture = run.probe.picture;
    e.expected_source_frames = run.probe.frames;
    // By default the largest 64-bit number, which in practice means no limit.
    e.max_source_frames = o.max_frames;
    e.cancel = interrupt_flag();
    const std::uint64_t total = run.probe.frames;
    // Captures locals by reference, which holds because run_export is called before this function
    // returns.
    e.on_frame = [&](std::uint64_t done, double elapsed) {
        // Reports frame 1, so that a speed shows early, and then frames 10, 20, 30 and so on.
        if (done != 1 && done % 10 != 0) return;
        const double fps = static_cast<double>(done) / elapsed;
        std::string total_text;
        double eta = 0;
        // A zero count means the length is unknown: the line then has no "/total" and an ETA of 0.
        // Otherwise, with 60 of 300 frames done in 30 s, the speed is 2 fps and the ETA 240 / 2 =
        // 120 s. If more frames arrive than were probed, the remainder stays at 0 instead of
        // wrapping.
        if (total != 0) {
            total_text = "/" + std::to_string(total);
            eta = static_cast<double>(total > done ? total - done : 0) / fps;
        }
        print(progress_line(done, total_text, fps, elapsed, eta));
    };
    return jobs::run_export(e, run.source, run.part, model, jobs::ExtraSteps{}, counts);
}

double average_ms(const engine::InferenceSession& session) {
    // Guards the division before the first tile has run. Afterwards 450 ms over 30 runs gives 15
    // ms.
    return session.runs == 0 ? 0.0 : session.total_ms / static_cast<double>(session.runs);
}

// Checks shared by both drivers before anything is written.
Result<RunContext> prepare(const UpscaleOptions& options) {
    // The checks on the output name come first, so an unusable target is refused before the input
    // is opened or anything is claimed.
    if (auto s = jobs::check_output_target(options.input, options.output); !s) return s.error();
    if (auto s = media::check_output_container(options.output, options.codec); !s) return s.error();
    // Opened and checked before any child starts; every one of them reads this very file.
    auto source_file = media::SourceFile::open(options.input);
    if (!source_file) return source_file.error();
    // Claimed before any work; removed again when anything below fails.
    auto part = jobs::PartFile::claim(options.output, cli_app_dirs().part_records);
    if (!part) return part.error();
    auto source = media::probe_source(*source_file, true);
    if (!source) return source.error();
    // The encoder is chosen while the model opens, once the input is known to be a video: the test
    // encodes never slow the refusal of one that is none, and the program's exit waits for them.
    media::start_video_encoder_choice();
    // Points into source, which stays alive until the probe is copied into the context below.
    const media::VideoProbe* probe = &source->video;
    // Frame buffers are sized from the scale: refuse what no encoder takes before allocating it.
    const std::uint64_t s = options.scale;
    // Zero has to be refused here, as it would pass the size test below and give an output without
    // pixels.
    if (s == 0) return make_error(ErrorCode::Invalid, "--scale must be at least 1");
    // Divides the limit instead of multiplying the sides, because a huge --scale could wrap the
    // product. For 1920x1080 the quotients are 8 and 15, so scale 8 passes and 9 is refused. The
    // probed sides are divisors here and must not be zero.
    if (s > kMaxSide / probe->width || s > kMaxSide / probe->height) {
        return make_error(ErrorCode::Invalid, "--scale " + std::to_string(s) + " is too large for a " +
                                                  std::to_string(probe->width) + "x" + std::to_string(probe->height) +
                                                  " input: the output may have at most " + std::to_string(kMaxSide) +
                                                  " pixels on a side");
    }
    // The values follow the member order of RunContext. The source file and the claim are moved
    // in, so the local variables must not be used after this.
    RunContext run{options,
                   std::move(*source_file),
                   *probe,
                   source->audio_codecs.value_or(std::vector<std::string>{}),
                   options.scale * probe->width,
                   options.scale * probe->height,
                   std::move(*part)};
    return run;
}

}  // namespace

void install_interrupt_handlers() noexcept { platform::cancel_on_interrupt(interrupt_flag()); }

Status run_pipeline_tiled(const UpscaleOptions& o) {
    auto prepared = prepare(o);
    if (!prepared) return prepared.error();
    RunContext& run = *prepared;
    const std::uint64_t w = run.probe.width, h = run.probe.height;

    engine::TileGrid grid;
    // The sources of a tile size are tried in order: a catalogue size adjusted for the named
    // model, an explicit --tile or other catalogue size, --max-area, and last the default plan. A
    // --max-area given together with a tile size therefore has no effect on the grid.
    if (o.tile_w && o.model_id) {
        const auto [tw, th] = engine::choose_tile_size(*o.model_id, *o.tile_w, false, w, h, o.scale);
        grid = engine::plan_tile_grid(w, h, tw, th, o.overlap, o.scale);
    } else if (o.tile_w && o.tile_h) {
        // Each side is adjusted against its own frame side, so the planned tile can differ from
        // the numbers typed.
        grid = engine::plan_tile_grid(w, h, engine::even_tile_side(w, *o.tile_w), engine::even_tile_side(h, *o.tile_h),
                                      o.overlap, o.scale);
    } else if (o.max_area) {
        grid = plan_tiles_for_area(w, h, o.scale, *o.max_area, o.overlap, o.div);
        // Rounding to --div may make tiles larger than the frame; past any frame size it is a typo.
        if (grid.tile_w > kMaxSide || grid.tile_h > kMaxSide) {
            return make_error(ErrorCode::Invalid, "--div " + std::to_string(o.div) + " gives tiles of " +
                                                      std::to_string(grid.tile_w) + "x" + std::to_string(grid.tile_h) +
                                                      ", more than " + std::to_string(kMaxSide) + " pixels on a side");
        }
    } else {
        grid = plan_default_tiles(w, h, o.scale, o.overlap);
    }
    print("input " + std::to_string(w) + "x" + std::to_string(h) + " @ " + run.probe.r_frame_rate + " \u2192 " +
          std::to_string(run.out_w) + "x" + std::to_string(run.out_h) + " (" + std::to_string(o.scale) +
          "x), tiles: " + std::to_string(grid.tile_w) + "x" + std::to_string(grid.tile_h) + " = " +
          std::to_string(grid.cols * grid.rows) + " (" + std::to_string(grid.cols) + " cols \u00d7 " +
          std::to_string(grid.rows) + " rows, overlap " + format_fixed(grid.stride_x, 0) + "x" + format_fixed(grid.stride_y, 0) +
          ")\n");

    std::vector<engine::DimOverride> overrides;
    // Fixes the model's dimensions named "h" and "w" to the planned tile. With --max-area no
    // override is passed, even when an explicit tile decided the grid.
    if (!o.max_area) {
        overrides = {{"h", static_cast<std::int64_t>(grid.tile_h)}, {"w", static_cast<std::int64_t>(grid.tile_w)}};
    }
    // The --ep code is cast straight to the engine's enum, so the two numberings must agree.
    auto session = engine::load_session(o.model_path, std::nullopt, static_cast<engine::ExecutionProvider>(o.ep),
                                        overrides, std::nullopt);
    if (!session) return session.error();
    jobs::MainModel model;
    model.sessions.push_back(std::move(*session));
    model.kind = jobs::ModelKind::Overlapped;
    model.grid = grid;
    model.scale = o.scale;
    // Refers to the vector, not to its first element, so it stays valid if sessions are added. The
    // progress line reads the timing figures through it while the export runs.
    const auto& sessions = model.sessions;

    // ms/frame is elapsed time over frames, so it includes decoding and encoding, while infer is
    // the mean for one tile. For example, 60 frames in 30 s show as 500 ms/frame; with 4 tiles of
    // 100 ms each, inference run in turn would account for 400 of them.
    auto line = [&](std::uint64_t n, const std::string& total, double fps, double secs, double eta) {
        return "frame " + std::to_string(n) + total + ": " + format_fixed(fps, 1) + " fps, " +
               format_fixed(secs * 1000 / static_cast<double>(n), 0) + " ms/frame, infer " + format_fixed(average_ms(sessions[0]), 0) +
               " ms/tile avg, ETA " + format_fixed(eta, 0) + "s\n";
    };
    jobs::ExportCounts counts;
    // Any failure returns here, so the summary below appears only for a completed export.
    if (auto s = run_frames(run, model, line, counts); !s) return s;
    const std::uint64_t done = counts.frames_written;
    const double elapsed = counts.elapsed_secs;
    // The tile total covers all sessions, whereas the average printed beside it is taken from the
    // first one.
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
    // Tiles are square here: only the width of --tile is read, so "320x256" gives a side of 320.
    // The fallback of 288 equals the side that cmd_test_model feeds to a model.
    const std::uint64_t side = o.tile_w.value_or(288);
    // The side goes to the planner as it is, without the adjustment to the frame that the tiled
    // driver makes.
    const engine::TileGrid grid = engine::plan_tile_grid(w, h, side, side, o.overlap, o.scale);
    print("fgnet: " + std::to_string(w) + "x" + std::to_string(h) + " \u2192 " + std::to_string(run.out_w) + "x" +
          std::to_string(run.out_h) + " (" + std::to_string(o.scale) + "x), tile " + std::to_string(grid.tile_w) +
          "x" + std::to_string(grid.tile_h) + ", " + std::to_string(grid.cols * grid.rows) + " tiles\n");

    // No dimension overrides are passed, unlike in the tiled driver, so the tile side has to suit
    // the input the model declares.
    auto session = engine::load_session(o.model_path, std::nullopt, static_cast<engine::ExecutionProvider>(o.ep), {},
                                        std::nullopt);
    if (!session) return session.error();

    jobs::MainModel model;
    model.sessions.push_back(std::move(*session));
    model.kind = jobs::ModelKind::Recurrent;
    model.grid = grid;
    // Handed over besides the grid and taken from the same variable, so the two must be changed
    // together.
    model.tile_side = side;
    model.scale = o.scale;
    // A reference to the element itself, valid only while the vector is not reallocated; the
    // progress line and the summary both read it.
    const engine::InferenceSession& used = model.sessions[0];
    auto line = [&](std::uint64_t n, const std::string& total, double fps, double, double eta) {
        return "frame " + std::to_string(n) + total + ": " + format_fixed(fps, 1) + " fps, infer " +
               format_fixed(average_ms(used), 0) + " ms/tile, ETA " + format_fixed(eta, 0) + "s\n";
    };
    jobs::ExportCounts counts;
    if (auto s = run_frames(run, model, line, counts); !s) return s;
    const std::uint64_t done = counts.frames_written;
    const double elapsed = counts.elapsed_secs;
    print("\ndone: " + std::to_string(done) + " frames in " + format_fixed(elapsed, 1) + "s = " +
          format_fixed(static_cast<double>(done) / elapsed, 2) + " fps\ninference: " + format_fixed(average_ms(used), 1) +
          " ms/tile avg (" + std::to_string(used.runs) + " tiles)\noutput: " + o.output + "\n\n");
    return {};
}

}  // namespace qrv::cli

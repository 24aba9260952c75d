#pragma once
// Helpers shared by the benchmarks: their options, clips made with ffmpeg, a child process measured
// by wait4, peak memory, processor time, the bare session runs over a tile grid, and ffmpeg decode +
// encode alone at an encoder's settings.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <optional>
#include <string_view>

#include "base/json.h"
#include "engine/inference_session.h"
#include "engine/tile_grid.h"
#include "jobs/upscale_progress.h"
#include "media/codec_args.h"

namespace qrv::bench {

using Clock = std::chrono::steady_clock;

// Prefixes failure messages with the program's name.
void set_program_name(std::string name);
[[noreturn]] void fail(const std::string& text);

[[nodiscard]] double seconds_since(Clock::time_point start);

// "a,b,,c" -> {"a", "b", "c"}: the list form of an option's value.
[[nodiscard]] std::vector<std::string> split_list(const std::string& text);

// A program's options in order, each `--name value` or a bare `--flag`; every failure ends the
// program through fail().
//   for (OptionReader in(argc, argv); in.next();) {
//       if (in.name() == "--model") o.model = in.value();
//       else if (in.name() == "--size") std::tie(o.width, o.height) = in.size();
//       else in.unknown();
//   }
class OptionReader {
public:
    OptionReader(int argc, char** argv) noexcept : argc_(argc), argv_(argv) {}
    // Steps to the next option; false when none is left.
    [[nodiscard]] bool next();
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    // The word after the option (consumed); fails when there is none.
    [[nodiscard]] std::string value();
    // The value as "WxH", both numbers; fails on any other form.
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> size();
    [[noreturn]] void unknown() const;

private:
    int argc_;
    char** argv_;
    int at_ = 0;
    std::string name_;
};

struct Stats {
    double min = 0, median = 0;
};
[[nodiscard]] Stats stats(std::vector<double> values);

// Processor seconds (user + system) of this process, and of its reaped children.
[[nodiscard]] double self_cpu_seconds();
[[nodiscard]] double self_system_seconds();
[[nodiscard]] std::uint64_t self_minor_faults();
[[nodiscard]] double children_cpu_seconds();

// VmHWM of a process in KiB (0 when unreadable); the calling process when pid is 0.
[[nodiscard]] std::uint64_t vm_hwm_kib(pid_t pid = 0);
[[nodiscard]] std::uint64_t threads_now();  // "Threads:" of this process

// ~/.cache/qorvin/models/realesr-animevideov3-x{scale}.onnx (from tools/fetch-real-models).
[[nodiscard]] std::filesystem::path default_model_path(std::uint64_t scale = 2);

// A width x height H.264 clip of `seconds` at `fps` from a lavfi source ("mandelbrot", "testsrc2").
void make_clip(const std::filesystem::path& out, std::uint64_t width, std::uint64_t height, unsigned fps,
               double seconds, const std::string& source);

// Runs a program to its end, stdout and stderr appended to `log`, polling its VmHWM.
struct ChildRun {
    double wall = 0;             // s
    double cpu = 0;              // s, the child and the grandchildren it reaped (ffmpeg)
    double own_cpu = 0;          // s, the child alone, last value polled every 20 ms
    std::uint64_t maxrss_kib = 0;  // wait4: the largest of the child and its reaped grandchildren
    std::uint64_t hwm_kib = 0;     // the child's own VmHWM, last value polled every 20 ms
    int status = 0;
};
[[nodiscard]] ChildRun run_measured(const std::vector<std::string>& argv, const std::filesystem::path& log);

// The first load average figure of /proc/loadavg, for printing beside a time.
[[nodiscard]] std::string load_average();

// A width x height rgb24 frame of fixed pseudo-random bytes.
[[nodiscard]] std::vector<std::uint8_t> test_pattern(std::uint64_t width, std::uint64_t height);

// Every frame of a clip as rgb24 bytes through the media decoder.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> decode_frames(const std::filesystem::path& clip,
                                                                   std::uint64_t width, std::uint64_t height);

struct Timing {
    double wall = 0;
    double cpu = 0;  // this process and the children it reaped during the timing
};

// ONNX Runtime's own default CPU session on `model`: no session option changed, no provider
// appended. The reference every speed figure is taken against.
[[nodiscard]] engine::InferenceSession default_ort_session(const std::filesystem::path& model);

// Best and median wall time of one whole-frame run_model of `frame` (rgb24, width x height) on
// `session`, over `runs` runs after three warm-up runs, with the processor time and the page faults
// of this process per run (all of its threads; what a busy machine changes least).
struct RunTimes {
    double best = 0, median = 0;
    double cpu = 0, system_cpu = 0;  // s per run
    double faults = 0;               // minor page faults per run
};
[[nodiscard]] RunTimes whole_frame_runs(engine::InferenceSession& session, const std::vector<std::uint8_t>& frame,
                                        std::uint64_t width, std::uint64_t height, int runs);

// The tiles of every frame through one session, one run_model call per tile; the planar inputs are
// built beforehand and not timed. Best of `rounds` (by wall time; cpu of that round).
struct BareRuns {
    Timing best;
    std::vector<Timing> rounds;
    std::size_t runs_per_round = 0;
};
[[nodiscard]] BareRuns bare_session_runs(engine::InferenceSession& session,
                                         const std::vector<std::vector<std::uint8_t>>& frames,
                                         const engine::TileGrid& grid, int rounds);

// The encoder settings the command line and the job use: h264, the given quality level, the frame
// rate text, audio copied from the source (given by decode_and_encode).
[[nodiscard]] media::EncoderSettings encoder_settings(const std::filesystem::path& output, std::uint64_t width,
                                                      std::uint64_t height, const std::string& rate,
                                                      std::uint32_t quality);

// ffmpeg alone: the clip decoded to rgb24 (media decoder) while `outputs` (frames of the output size,
// cycled) go to the media encoder with `settings` and the clip as its source, on one thread as the
// command line does.
[[nodiscard]] Timing decode_and_encode(const std::filesystem::path& clip, std::uint64_t width, std::uint64_t height,
                                       media::EncoderSettings settings,
                                       const std::vector<std::vector<std::uint8_t>>& outputs);

[[nodiscard]] std::string mib(std::uint64_t kib);

// A job host that shows nothing and allows every output.
class QuietHost : public jobs::JobHost {
public:
    void emit(std::string_view, const Json&) override {}
    void allow_output(const std::filesystem::path&) override {}
};

// Installs `model` in an application data folder as the desktop's download leaves it: one verified
// "esrgan" catalogue entry per id for `scale` (with the tile side, when given) in models.json, and
// the file under its verified name.
void install_catalogue_models(const std::filesystem::path& app_data, const std::filesystem::path& model,
                              std::uint64_t scale, const std::vector<std::string>& ids,
                              std::optional<std::uint64_t> tile = std::nullopt);

}  // namespace qrv::bench

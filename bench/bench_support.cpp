/*
 * Measures processor time, memory and wall time of inference and ffmpeg work, and prepares the
 * clips, frames, sessions and model folders those measurements need. Process figures come from
 * getrusage, wait4 and /proc. They are running totals or peaks, so timed code reads a total before
 * and after and keeps the difference. Inputs are converted to floats before a session is timed,
 * which leaves only the model calls inside the clock. Errors from the media and engine calls
 * mostly end the program through fail(), so callers receive finished results and no error values.
 */
#include "bench_support.h"

#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/digest.h"
#include "base/file_io.h"
#include "engine/frame_conversion.h"
#include "engine/ort_runtime.h"
#include "engine/overlapped_engine.h"
#include "engine/parallel_chunks.h"
#include "media/decoder.h"
#include "media/encoder.h"
#include "media/tool_location.h"
#include "media/video_probe.h"
#include "platform/process.h"

// posix_spawn takes the environment explicitly; passing this one hands a measured child the same
// variables as the benchmark itself.
extern char** environ;

namespace qrv::bench {
namespace fs = std::filesystem;

namespace {
std::string g_program = "bench";

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// With RUSAGE_SELF the sum covers all threads of the process, so it can grow faster than the wall
// clock. With RUSAGE_CHILDREN it holds only children that have ended and been waited for.
double cpu_of(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The key must include its colon and start the line. strtoull then skips the padding and stops at
// the unit: "VmHWM:   2048 kB" gives 2048. A missing file and a missing line both give 0, so 0
// can't be told apart from a real zero.
std::uint64_t status_field(const fs::path& status_file, const std::string& key) {
    std::ifstream in(status_file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}
// utime + stime of a running process (fields 14 and 15 of /proc/PID/stat); 0 when unreadable.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string text;
    std::getline(in, text);
    // The second field is the program name in parentheses, which may itself hold spaces or ')'.
    // Searching for the last ')' and skipping two characters puts the stream at field 3, which is
    // why the loop below counts from 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
    }
    // The kernel reports these fields in clock ticks: at 100 ticks per second, 250 ticks become
    // 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
}  // namespace

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    // When the file can't be read the text is empty, find gives npos and the result is an empty
    // string.
    return text.substr(0, text.find(' '));
}

void set_program_name(std::string name) { g_program = std::move(name); }

// Empty parts are dropped, so an empty text gives an empty list. Spaces around a comma stay in the
// parts.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

bool OptionReader::next() {
    // The position starts at 0 and is raised before use, so the program's own name in argv[0] is
    // skipped.
    if (++at_ >= argc_) return false;
    name_ = argv_[at_];
    return true;
}

// Moving the position past the value keeps next() from reading it as an option. The word is taken
// whatever it looks like, even with leading dashes, and name_ still holds the option for later
// messages.
std::string OptionReader::value() {
    if (at_ + 1 >= argc_) fail("missing value after " + name_);
    return argv_[++at_];
}

std::pair<std::uint64_t, std::uint64_t> OptionReader::size() {
    const std::string text = value();
    std::uint64_t width = 0, height = 0;
    const char* end = text.data() + text.size();
    const auto x = std::from_chars(text.data(), end, width);
    // from_chars stops at the first character that isn't a digit: for "640x360" it reads 640 and
    // points at 'x'. The end test has to come before the dereference, because "640" alone leaves
    // the pointer at the end. A number too large for 64 bits sets ec and fails too.
    if (x.ec != std::errc() || x.ptr == end || *x.ptr != 'x') fail(name_ + " takes WxH");
    const auto done = std::from_chars(x.ptr + 1, end, height);
    // The height must use up the rest of the text, so "640x360p" fails here, and so does "640x",
    // which has no digits to read.
    if (done.ec != std::errc() || done.ptr != end) fail(name_ + " takes WxH");
    return {width, height};
}

void OptionReader::unknown() const { fail("unknown option " + name_); }

void fail(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", g_program.c_str(), text.c_str());
    // std::exit doesn't unwind the stack: local objects of the callers are not destroyed, so
    // cleanup left to their destructors or to later statements doesn't run.
    std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sorts its own copy, so the caller's order is kept. With an even count the median is the upper of
// the two middle values: {1, 2, 3, 4} takes index 2 and gives 3. No values give zeros.
Stats stats(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2]};
}

double self_cpu_seconds() { return cpu_of(RUSAGE_SELF); }
double self_system_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_stime);
}
// Counts since the process started, over all its threads; a caller measures a stretch of work by
// subtracting two readings.
std::uint64_t self_minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}
double children_cpu_seconds() { return cpu_of(RUSAGE_CHILDREN); }

// This is the peak resident size over the process's life so far, so a reading after several pieces
// of work covers all of them and can't be assigned to the last one.
std::uint64_t vm_hwm_kib(pid_t pid) {
    return status_field(pid == 0 ? fs::path("/proc/self/status") : fs::path("/proc") / std::to_string(pid) / "status",
                        "VmHWM:");
}

std::uint64_t threads_now() { return status_field("/proc/self/status", "Threads:"); }

// Only builds the path; whether the file exists is for the caller to check. Without HOME it falls
// back to /root.
fs::path default_model_path(std::uint64_t scale) {
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/root") / ".cache/qorvin/models" /
           ("realesr-animevideov3-x" + std::to_string(scale) + ".onnx");
}

// The source must be a bare filter name, since the size and rate are appended as its first
// options. An existing output file is overwritten. Width and height have to be even, because
// yuv420p halves both for the colour planes and libx264 refuses odd sizes.
void make_clip(const fs::path& out, std::uint64_t width, std::uint64_t height, unsigned fps, double seconds,
               const std::string& source) {
    auto ffmpeg = media::tool_command("ffmpeg");
    if (!ffmpeg) fail(ffmpeg.error().message);
    std::vector<std::string> argv = ffmpeg->argv();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    argv.insert(argv.end(), {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             source + "=size=" + size + ":rate=" + std::to_string(fps), "-t", std::to_string(seconds),
                             "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", out.string()});
    auto run = platform::run_and_capture(argv);
    if (!run) fail("ffmpeg: " + run.error().message);
    if (!run->status.success()) fail("ffmpeg failed: " + run->err);
}

// argv[0] must be a path to the program, as posix_spawn doesn't search PATH. The returned status
// is the raw wait status: 0 means a clean exit, other values need the W* macros to read.
ChildRun run_measured(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order in the child, so stdout already points at the log when stderr is
    // duplicated from it. Both then share one file offset.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot start " + argv[0]);
    ChildRun run;
    rusage usage{};
    for (;;) {
        // WNOHANG returns 0 while the child runs, which leads to another poll. Once the child is
        // reaped its /proc entry is gone, so the figures read there have to be gathered before
        // that.
        const pid_t done = ::wait4(pid, &run.status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) fail("wait4 failed");
        // Taking the larger value keeps the last good reading when the child is ending and its
        // status file no longer yields a figure. A child that ends before the first poll leaves 0
        // here.
        run.hwm_kib = std::max(run.hwm_kib, vm_hwm_kib(pid));
        run.own_cpu = std::max(run.own_cpu, process_cpu_seconds(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The end is noticed only at a poll, so the wall time can be about 20 ms too long.
    run.wall = seconds_since(start);
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.maxrss_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
    return run;
}

std::vector<std::uint8_t> test_pattern(std::uint64_t width, std::uint64_t height) {
    std::vector<std::uint8_t> bytes(width * height * 3);
    // Keeps bits 24 to 31 of the product, so the same size gives the same bytes in each run: index
    // 0 gives 0, index 1 gives 158 and index 2 gives 60.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return bytes;
}

// All frames are held in memory at once, width * height * 3 bytes each, so this suits short clips.
std::vector<std::vector<std::uint8_t>> decode_frames(const fs::path& clip, std::uint64_t width, std::uint64_t height) {
    auto source = media::SourceFile::open(clip);
    if (!source) fail(source.error().message);
    auto probe = media::run_ffprobe(*source);
    if (!probe) fail(probe.error().message);
    auto decoder = media::spawn_decoder(*source, media::SourceInput{}, width, height, media::frame_span(*probe, 0), {});
    if (!decoder) fail(decoder.error().message);
    std::vector<std::vector<std::uint8_t>> frames;
    for (;;) {
        // A fresh buffer per frame, because the previous one was moved into the list.
        media::FrameBuffer buffer;
        auto more = media::decoder_read_frame(*decoder, buffer);
        if (!more) fail(more.error().message);
        if (!*more) break;
        frames.push_back(std::move(buffer));
    }
    return frames;
}

engine::InferenceSession default_ort_session(const fs::path& model) {
    auto runtime = engine::ort_runtime();
    if (!runtime) fail(runtime.error().message);
    const OrtApi& api = *(*runtime)->api;
    auto check = [&](OrtStatus* status) {
        if (auto s = engine::ort_status(status); !s) fail(s.error().message);
    };
    OrtSessionOptions* raw_options = nullptr;
    check(api.CreateSessionOptions(&raw_options));
    // Takes ownership at once, so the options are released when the function returns, after the
    // session has been created from them.
    const engine::OrtPtr<OrtSessionOptions> options(raw_options);
    OrtSession* raw = nullptr;
    check(api.CreateSession((*runtime)->env, model.c_str(), options.get(), &raw));
    engine::InferenceSession session;
    session.session.reset(raw);
    OrtAllocator* allocator = nullptr;
    check(api.GetAllocatorWithDefaultOptions(&allocator));
    auto names = [&](bool inputs) {
        std::size_t count = 0;
        check(inputs ? api.SessionGetInputCount(raw, &count) : api.SessionGetOutputCount(raw, &count));
        std::vector<std::string> list;
        for (std::size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            check(inputs ? api.SessionGetInputName(raw, i, allocator, &name)
                         : api.SessionGetOutputName(raw, i, allocator, &name));
            // The runtime allocates each name with the given allocator, so the text is copied
            // first and the original is then returned to that same allocator.
            list.emplace_back(name);
            check(api.AllocatorFree(allocator, name));
        }
        return list;
    };
    session.input_names = names(true);
    session.output_names = names(false);
    return session;
}

// Wall time is reported as minimum and median, but processor time and faults as means over the
// measured runs, so runs must be at least 1. With runs = 6 the model is called nine times and the
// last six count.
RunTimes whole_frame_runs(engine::InferenceSession& session, const std::vector<std::uint8_t>& frame,
                          std::uint64_t width, std::uint64_t height, int runs) {
    engine::Image floats(width, height);
    engine::bytes_to_floats_parallel(floats.mutable_values(), engine::chunk_length(frame.size(), engine::processor_count()),
                                     frame);
    const std::vector<float> input = engine::planar_tile_input(floats, {0, 0, width, height, 0, 0});
    std::vector<double> times;
    double cpu = 0, system = 0, faults = 0;
    constexpr int kWarmUp = 3;  // the first runs allocate and plan the runtime's memory pattern
    for (int i = 0; i < kWarmUp + runs; ++i) {
        const double cpu_before = self_cpu_seconds(), system_before = self_system_seconds();
        const auto faults_before = self_minor_faults();
        const auto start = Clock::now();
        // The output lives until the end of the loop body, after the closing readings and before
        // the next opening ones, so releasing it is not part of the measured figures.
        auto out = engine::run_model(session, input, width, height);
        if (!out) fail(out.error().message);
        if (i < kWarmUp) continue;
        times.push_back(seconds_since(start));
        cpu += self_cpu_seconds() - cpu_before;
        system += self_system_seconds() - system_before;
        faults += static_cast<double>(self_minor_faults() - faults_before);
    }
    const Stats s = stats(times);
    return {s.min, s.median, cpu / runs, system / runs, faults / runs};
}

// Each frame must have the size of the grid, and there must be at least one frame and one tile,
// since the warm-up uses the first input.
BareRuns bare_session_runs(engine::InferenceSession& session, const std::vector<std::vector<std::uint8_t>>& frames,
                           const engine::TileGrid& grid, int rounds) {
    const auto tiles = engine::list_tiles(grid);
    std::vector<std::vector<float>> inputs;
    engine::Image floats(grid.width, grid.height);
    for (const auto& bytes : frames) {
        const std::size_t chunk = engine::chunk_length(bytes.size(), engine::processor_count());
        engine::bytes_to_floats_parallel(floats.mutable_values(), chunk, bytes);
        // Inputs are stored frame by frame, with the tiles in list order inside each frame. The
        // timed loop relies on this order to find an input's tile from its index.
        for (const auto& t : tiles) inputs.push_back(engine::planar_tile_input(floats, t));
    }
    // Warm-up on a new session: the first runs allocate.
    if (session.runs == 0) {
        for (int i = 0; i < 2; ++i) (void)engine::run_model(session, inputs[0], tiles[0].w, tiles[0].h);
    }
    BareRuns result;
    result.runs_per_round = inputs.size();
    for (int round = 0; round < rounds; ++round) {
        const double cpu = self_cpu_seconds();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // With 3 tiles and 2 frames there are 6 inputs; input 4 is the second tile of the
            // second frame, and 4 % 3 = 1 finds it.
            const auto& t = tiles[i % tiles.size()];
            auto out = engine::run_model(session, inputs[i], t.w, t.h);
            if (!out) fail(out.error().message);
        }
        result.rounds.push_back({seconds_since(start), self_cpu_seconds() - cpu});
        // The first round is taken unconditionally, because best starts with a wall time of 0 that
        // no later round could beat.
        if (round == 0 || result.rounds.back().wall < result.best.wall) result.best = result.rounds.back();
    }
    return result;
}

// Frame and output sizes are set alike, so the frames written must already have the final size.
// The source file is left unset here; decode_and_encode fills it in.
media::EncoderSettings encoder_settings(const fs::path& output, std::uint64_t width, std::uint64_t height,
                                        const std::string& rate, std::uint32_t quality) {
    media::EncoderSettings s;
    s.output_path = output.string();
    s.frame_width = s.output_width = width;
    s.frame_height = s.output_height = height;
    s.frame_rate = rate;
    s.codec = "h264";
    s.audio = "copy";
    s.rate = media::Quality{quality};
    return s;
}

Timing decode_and_encode(const fs::path& clip, std::uint64_t width, std::uint64_t height,
                         media::EncoderSettings settings, const std::vector<std::vector<std::uint8_t>>& outputs) {
    // Both totals are needed, as the ffmpeg work happens in child processes and the piping in this
    // one. Opening and probing the clip fall inside the timing too.
    const double cpu = self_cpu_seconds() + children_cpu_seconds();
    const auto start = Clock::now();
    auto source = media::SourceFile::open(clip);
    if (!source) fail(source.error().message);
    // The settings are a copy, so the caller's stay unchanged. The descriptor belongs to source,
    // which stays in scope until the encoder has been waited for.
    settings.source_file = source->fd();
    auto probe = media::run_ffprobe(*source);
    if (!probe) fail(probe.error().message);
    auto decoder = media::spawn_decoder(*source, media::SourceInput{}, width, height, media::frame_span(*probe, 0), {});
    if (!decoder) fail(decoder.error().message);
    auto encoder = media::spawn_encoder(settings);
    if (!encoder) fail(encoder.error().message);
    std::size_t n = 0;
    for (;;) {
        auto frame = media::decoder_next_frame(*decoder);
        if (!frame) fail(frame.error().message);
        if (!*frame) break;
        // The decoded frame only sets the pace; its pixels are not used. With 3 outputs, frames 0
        // to 4 write outputs 0, 1, 2, 0, 1. The list must not be empty.
        if (auto s = media::encoder_write_frame(*encoder, outputs[n++ % outputs.size()]); !s) fail(s.error().message);
    }
    if (auto s = media::wait_encoder(std::move(*encoder)); !s) fail(s.error().message);
    { auto drop = std::move(*decoder); }
    return {seconds_since(start), self_cpu_seconds() + children_cpu_seconds() - cpu};
}

// 1536 KiB gives "1.5 MiB".
std::string mib(std::uint64_t kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

void install_catalogue_models(const std::filesystem::path& app_data, const std::filesystem::path& model,
                              std::uint64_t scale, const std::vector<std::string>& ids,
                              std::optional<std::uint64_t> tile) {
    // The whole file is read only for its digest and length; the copies below are made from the
    // path.
    auto bytes = read_file(model);
    if (!bytes) fail(bytes.error().message);
    const std::string digest = sha256_hex(*bytes);
    Json list = Json::array();
    for (const std::string& id : ids) {
        // The file name carries the scale and the first 12 hex digits of the digest, while the
        // manifest entry holds the full digest. Both come from the same bytes, so name and entry
        // agree.
        const std::filesystem::path target =
            app_data / "models" / id / (std::to_string(scale) + "x-" + digest.substr(0, 12) + ".onnx");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(model, target, std::filesystem::copy_options::overwrite_existing);
        Json file = Json::object();
        file["url"] = "https://storage.invalid/" + id + ".onnx";
        file["sha256"] = digest;
        file["bytes"] = bytes->size();
        Json entry = Json::object();
        entry["id"] = id;
        entry["name"] = id;
        entry["arch"] = "esrgan";
        if (tile) entry["tile"] = Json::array({*tile, *tile});
        entry["files"] = Json::object();
        entry["files"][std::to_string(scale)] = file;
        // The scales list is written only along with a tile size; without one, the scale appears
        // only as the key under files.
        if (tile) entry["scales"] = Json::array({scale});
        list.push_back(entry);
    }
    Json manifest = Json::object();
    manifest["version"] = 1;
    manifest["models"] = list;
    // Replaces an existing manifest whole, so entries from an earlier call are lost while their
    // model files stay. The folder itself is created only by the loop above.
    std::ofstream(app_data / "models.json") << to_compact_json(manifest);
}

}  // namespace qrv::bench

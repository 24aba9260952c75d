// Decode -> (no-op) -> encode of a generated 1080p clip through the threaded decoder and encoder,
// against ffmpeg transcoding the same clip alone with the same encoder settings. Prints both times
// and their ratio (ours / ffmpeg alone; 1.10 is the target ceiling).
//
// usage: media_pipe_bench [frames=240] [rounds=3]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/codec_args.h"
#include "media/decoder.h"
#include "media/encoder.h"
#include "media/ffmpeg_args.h"
#include "media/tool_location.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::media;
using Clock = std::chrono::steady_clock;

// Generates a clip with ffmpeg, then in each round turns it into three new files: by ffmpeg alone,
// through the threaded decoder and encoder, and by two ffmpeg processes joined by a shell pipe.
// Each way returns the difference between clock readings before and after its work, and main keeps
// the lowest wall and processor time of each way for the ratios. In through_pipes a frame goes
// from the decoder thread into a buffer taken from the encoder and on to the encoder thread, until
// the decoder reports the end. The three ways must keep the same size, rate and quality, or the
// ratios compare different work.
constexpr std::uint64_t kWidth = 1920, kHeight = 1080;
// Every frame of the generated 30 fps clip.
const FrameSpan kWholeClip{0, std::nullopt, {30, 1}};
// The rate as text for the encoder settings; it must agree with {30, 1} above and with rate=30 in
// the command that generates the clip.
const char* const kRate = "30";

// CPU seconds used so far by this process and by its reaped children (the ffmpeg processes).
double cpu_seconds() {
    auto total = [](int who) {
        rusage usage{};
        ::getrusage(who, &usage);
        // Seconds and microseconds are summed apart, so no carry is needed: 2 s + 900000 us user
        // and 1 s + 300000 us system give 3 + 1.2 = 4.2.
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // The system adds a child's time here only after the child has been waited for, so a reading
    // taken while it still runs misses its work.
    return total(RUSAGE_SELF) + total(RUSAGE_CHILDREN);
}

// Both are in seconds. The processor time adds up all threads and processes, so it can exceed the
// wall time.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Exits at once, so the removal of the temporary folder at the end of main is not reached.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "media_pipe_bench: %s\n", what.c_str());
    std::exit(1);
}

// Tells a tool that could not be run from one that ran and reported failure. It has the exit
// status when it returns, so callers can read the clocks right after it.
void run_tool(const std::vector<std::string>& argv) {
    auto out = platform::run_and_capture(argv);
    if (!out) fail(argv[0] + ": " + out.error().message);
    if (!out->status.success()) fail(argv[0] + " failed: " + out->err);
}

// The source is the encoder's first passed file (descriptor 3).
EncoderSettings settings_for(const fs::path& out, int source_file) {
    EncoderSettings s;
    s.output_path = out.string();
    s.source_file = source_file;
    // Frame and output size are equal, so the encoder has no scaling to do that ffmpeg alone would
    // not have.
    s.frame_width = s.output_width = kWidth;
    s.frame_height = s.output_height = kHeight;
    s.frame_rate = kRate;
    s.codec = "h264";
    s.audio = "none";
    // Must stay equal to the quality that ffmpeg_alone passes to codec_args.
    s.rate = Quality{70};
    return s;
}

Timing ffmpeg_alone(const ToolCommand& ffmpeg, const fs::path& clip, const fs::path& out) {
    std::vector<std::string> argv = ffmpeg.argv();
    // ffmpeg applies options to the next file named, so the order matters: the input first, then
    // the codec arguments, then the container and output path.
    argv.insert(argv.end(), {"-v", "error", "-nostdin", "-y", "-i", clip.string(), "-map", "0:v", "-an"});
    codec_args(argv, VideoEncoder::Libx264, "h264", kWidth, kHeight, kRate, Quality{70});
    argv.insert(argv.end(), {"-f", "mp4", out.string()});
    // Read once the arguments are complete, so that only the run itself is measured.
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    run_tool(argv);
    return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpu};
}

// The same two ffmpeg lines joined by a shell pipe, without our process in between: the floor that
// the rgb24 pipe design itself sets. Bench-only; the paths are our own temporary names.
Timing shell_pipe(const ToolCommand& ffmpeg, const fs::path& clip, const fs::path& out) {
    // Single quotes make the shell pass spaces and dollar signs unchanged; the arguments
    // themselves must hold no single quote. The list {-i, a b} becomes '-i' 'a b' with a space
    // before each.
    auto quoted = [](const std::vector<std::string>& args) {
        std::string line;
        for (const auto& a : args) line += " '" + a + "'";
        return line;
    };
    // Both read the source as their descriptor 3, as the program passes it.
    const std::string source = " 3<'" + clip.string() + "'";
    const std::string decode =
        ffmpeg.program.string() + quoted(decoder_args(SourceInput{0, "mov", ""}, kWholeClip, {})) + source;
    const std::string encode =
        ffmpeg.program.string() + quoted(export_args(VideoEncoder::Libx264, settings_for(out, 3))) + source;
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    // The decoder gets an empty standard input, while the encoder's is the pipe. The shell returns
    // the status of the last command, so run_tool sees the encoder's result.
    run_tool({"/bin/sh", "-c", decode + " </dev/null |" + encode});
    return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpu};
}

Timing through_pipes(const fs::path& clip, const fs::path& out, int expected_frames) {
    const double cpu = cpu_seconds();
    // The clock starts before the processes are spawned, so their start-up counts here as it does
    // in the other two ways.
    const auto start = Clock::now();
    // Stays in scope until the function returns, because the decoder is spawned from it and the
    // encoder is given its descriptor.
    auto source = SourceFile::open(clip);
    if (!source) fail(source.error().message);
    auto decoder = spawn_decoder(*source, SourceInput{0, "mov", ""}, kWidth, kHeight, kWholeClip, {});
    if (!decoder) fail(decoder.error().message);
    auto encoder =
        spawn_encoder(settings_for(out, source->fd()), EncoderTools{std::nullopt, VideoEncoder::Libx264});
    if (!encoder) fail(encoder.error().message);
    auto reading = start_decoder_thread(std::move(*decoder));
    auto writing = start_encoder_thread(std::move(*encoder));
    int frames = 0;
    for (;;) {
        // The result has two levels: an outer error is a failure, while a success holding no frame
        // is the end of the clip.
        auto frame = next_decoded_frame(reading);
        if (!frame) fail(frame.error().message);
        if (!*frame) break;
        // The job's work would write a new frame here; copying stands in for it.
        auto buffer = take_encoder_buffer(writing, (*frame)->size());
        // The buffer was requested with this frame's size, so the copy fits; a 1080p rgb24 frame
        // is 1920 x 1080 x 3 = 6220800 bytes.
        std::copy((*frame)->begin(), (*frame)->end(), buffer.begin());
        if (auto sent = send_encoder_frame(writing, std::move(buffer)); !sent) fail(sent.error().message);
        ++frames;
    }
    // Finishing belongs to the measured time: frames already sent may still be waiting to be
    // encoded, and stopping the clock earlier would leave that work out.
    if (auto done = finish_encoder(std::move(writing)); !done) fail(done.error().message);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A decoder that stopped early would look fast, so a run with another frame count is rejected
    // instead of reported.
    if (frames != expected_frames) fail("decoded " + std::to_string(frames) + " frames");
    return {seconds, cpu_seconds() - cpu};
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 240;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    auto ffmpeg = tool_command("ffmpeg");
    if (!ffmpeg) fail(ffmpeg.error().message);

    // The process id keeps the files of two benches running at once apart.
    const fs::path dir = fs::temp_directory_path() / ("qrv-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "in.mp4";
    std::vector<std::string> make = ffmpeg->argv();
    make.insert(make.end(), {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=1920x1080:rate=30", "-frames:v", std::to_string(frames), "-c:v",
                             "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip.string()});
    run_tool(make);

    std::vector<Timing> alone, ours, shell;
    // The three ways take turns within a round, so a slow spell of the machine does not fall on
    // one of them alone. Each round writes to the same three output names.
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(ffmpeg_alone(*ffmpeg, clip, dir / "alone.mp4"));
        ours.push_back(through_pipes(clip, dir / "ours.mp4", frames));
        shell.push_back(shell_pipe(*ffmpeg, clip, dir / "shell.mp4"));
        std::printf("round %d: ffmpeg alone %.2f s (cpu %.2f s), through our pipes %.2f s (cpu %.2f s), "
                    "ffmpeg | ffmpeg %.2f s (cpu %.2f s)\n",
                    round + 1, alone.back().wall, alone.back().cpu, ours.back().wall, ours.back().cpu,
                    shell.back().wall, shell.back().cpu);
    }
    // Takes the minimum of one field, so the best wall and processor times may come from different
    // rounds: walls of 4.2, 4.0 and 4.5 give 4.0. The list must not be empty, since the search
    // starts from its first entry.
    auto best = [](const std::vector<Timing>& runs, double Timing::*field) {
        double value = runs.front().*field;
        for (const auto& r : runs) value = std::min(value, r.*field);
        return value;
    };
    const double alone_wall = best(alone, &Timing::wall), ours_wall = best(ours, &Timing::wall);
    const double alone_cpu = best(alone, &Timing::cpu), ours_cpu = best(ours, &Timing::cpu);
    std::printf("1080p, %d frames, libx264 preset medium crf 23, %ld processors, load average at start shown by uptime\n",
                frames, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("ffmpeg alone:         %.2f s (%.1f fps), cpu %.2f s\n", alone_wall, frames / alone_wall, alone_cpu);
    std::printf("decode->pipe->encode: %.2f s (%.1f fps), cpu %.2f s\n", ours_wall, frames / ours_wall, ours_cpu);
    const double shell_wall = best(shell, &Timing::wall), shell_cpu = best(shell, &Timing::cpu);
    std::printf("ffmpeg | ffmpeg:      %.2f s (%.1f fps), cpu %.2f s (same two lines, no process between)\n",
                shell_wall, frames / shell_wall, shell_cpu);
    // Below 1 means less time than ffmpeg alone: 4.4 s against 4.0 s prints 1.100.
    std::printf("ratio (ours / ffmpeg alone): wall %.3f, cpu %.3f\n", ours_wall / alone_wall, ours_cpu / alone_cpu);
    std::printf("ratio (ours / ffmpeg | ffmpeg): wall %.3f, cpu %.3f\n", ours_wall / shell_wall, ours_cpu / shell_cpu);
    std::error_code ec;
    // With an error code the removal does not throw on a file system error, so leftovers do not
    // spoil a finished run.
    fs::remove_all(dir, ec);
    return 0;
}

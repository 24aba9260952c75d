/*
 * Runs the encoder functions against shell scripts that stand in for ffmpeg, then checks what the
 * scripts received, how often they were started and which error text came back. Frames take one of
 * two paths. On the direct one, encoder_write_frame writes from the calling thread and
 * wait_encoder ends the run; on the threaded one, start_encoder_thread takes over the encoder,
 * buffers are taken, filled and sent, and finish_encoder ends it. Scripts and tests meet in the
 * FakeTools folder, where files such as "got" and "runs" are complete only after the run has
 * ended.
 */
#include "media/encoder.h"

#include <gtest/gtest.h>

#include "bounded_wait.h"
#include "fake_tool.h"
#include "media/ffmpeg_args.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {

constexpr std::uint64_t kW = 64, kH = 48;
// Three bytes per pixel: 64 * 48 * 3 = 9216 bytes a frame.
constexpr std::size_t kFrame = kW * kH * 3;

// The settings carry just the number of the descriptor opened by `tools`, so `tools` has to
// outlive the encoder started with them. The scripts leave output_path alone; what they receive
// goes to other files in the folder.
EncoderSettings fake_settings(const test::FakeTools& tools) {
    EncoderSettings s;
    s.output_path = (tools / "out.mp4.part").string();
    s.source_file = tools.source().fd();
    s.source_format = "mov,mp4,m4a,3gp,3g2,mj2";
    s.frame_width = s.output_width = kW;
    s.frame_height = s.output_height = kH;
    s.frame_rate = "25";
    s.audio = "none";
    return s;
}

// For runs that should stay with one encoder. Tests of the replacement pass Nvenc themselves.
EncoderTools fake(const test::FakeTools& tools) { return {tools.dir(), VideoEncoder::Libx264}; }

// Sends `count` frames through the writer thread, then finishes; the first error wins.
std::string run_threaded(const test::FakeTools& tools, int count) {
    auto encoder = spawn_encoder(fake_settings(tools), fake(tools));
    if (!encoder) return "spawn: " + encoder.error().message;
    auto threaded = start_encoder_thread(std::move(*encoder));
    for (int i = 0; i < count; ++i) {
        auto buffer = take_encoder_buffer(threaded, kFrame);
        buffer[0] = static_cast<std::uint8_t>(i);
        // Returning here drops `threaded` without finish_encoder, so the caller sees the text of
        // the send and not that of the end.
        if (auto sent = send_encoder_frame(threaded, std::move(buffer)); !sent) return sent.error().message;
    }
    auto done = finish_encoder(std::move(threaded));
    return done ? "" : done.error().message;
}

// Same frames and same form of result as run_threaded, but written on the calling thread, so one
// expected text can serve both paths.
std::string run_sync(const test::FakeTools& tools, int count) {
    auto encoder = spawn_encoder(fake_settings(tools), fake(tools));
    if (!encoder) return "spawn: " + encoder.error().message;
    FrameBuffer frame(kFrame, 7);
    for (int i = 0; i < count; ++i) {
        if (auto written = encoder_write_frame(*encoder, frame); !written) return written.error().message;
    }
    auto done = wait_encoder(std::move(*encoder));
    return done ? "" : done.error().message;
}

TEST(Encoder, ExitStatusAndErrorOutput) {
    struct Case {
        const char* name;
        const char* script;
        std::string error;
    };
    // Except where the stdout check fails, the scripts read their input to the end before they
    // exit. No write fails, and the error comes from the exit status at the end, which is why both
    // paths must give the same text.
    const Case cases[] = {
        {"clean", "cat > \"$(dirname \"$0\")/got\"", ""},
        {"exit 1 with one line", "cat >/dev/null; echo 'bad thing' >&2; exit 1",
         "encoder exited with exit code: 1: bad thing"},
        {"killed by a signal", "cat >/dev/null; echo 'half' >&2; kill -9 $$", "encoder exited with signal: 9: half"},
        {"no error output", "cat >/dev/null; exit 2", "encoder exited with exit code: 2: "},
        {"stdout is a pipe of ours",
         "case \"$(readlink /proc/$$/fd/1)\" in pipe:*) ;; *) echo stdout not a pipe >&2; exit 4;; esac; "
         "cat >/dev/null",
         ""},
    };
    test::FakeTools tools;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.write("ffmpeg", c.script);
        EXPECT_EQ(run_threaded(tools, 5), c.error);
        EXPECT_EQ(run_sync(tools, 5), c.error);
    }
    // Nine frames make 9 * 9216 = 82944 bytes, so a lost, repeated or shortened frame shows in the
    // size of "got".
    tools.write("ffmpeg", "cat > \"$(dirname \"$0\")/got\"");
    ASSERT_EQ(run_threaded(tools, 9), "");
    EXPECT_EQ(test::read_text(tools / "got").size(), 9 * kFrame);
}

// The export line, with the source as the passed file it names: the very file opened, never a name.
TEST(Encoder, HandsFfmpegTheExportLineAndTheSource) {
    test::FakeTools tools;
    // Writes one argument per line, then the path behind descriptor 3, and drains the input so
    // that the single frame can be written.
    tools.write("ffmpeg", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; readlink /proc/$$/fd/3 > "
                          "\"$(dirname \"$0\")/source\"; cat >/dev/null");
    ASSERT_EQ(run_sync(tools, 1), "");
    // The progress report, on standard output, tells when the encoder has opened.
    std::string want = "-progress\npipe:1\n";
    // The expected line comes from export_args itself: what is tested here is that it reaches the
    // process unchanged, after the progress options. Its content is pinned down by the golden
    // lines in the tests of export_args.
    for (const auto& a : export_args(VideoEncoder::Libx264, fake_settings(tools))) want += a + "\n";
    EXPECT_EQ(test::read_text(tools / "args"), want);
    EXPECT_NE(want.find("\n-i\n/proc/self/fd/3\n"), std::string::npos) << want;
    EXPECT_EQ(test::read_text(tools / "source"), (tools / "in.mp4").string() + "\n");
}

// A fake ffmpeg whose h264_nvenc cannot open, as on a machine whose NVIDIA driver went away: it takes
// the first frame, says why and ends. Every other encoder writes what it gets to "got"; each run adds
// a line to "runs".
constexpr const char* kNvencGone =
    "dir=$(dirname \"$0\"); echo run >> \"$dir/runs\"\n"
    "case \" $* \" in *\" h264_nvenc \"*)\n"
    "  head -c 1 >/dev/null\n"
    "  echo '[h264_nvenc @ 0x55d0c8e0] Cannot load libcuda.so.1' >&2\n"
    "  echo 'Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
    "incorrect parameters such as bit_rate, rate, width or height' >&2\n"
    "  exit 1;;\n"
    "esac\n"
    "cat > \"$dir/got\"";

// Frames 0, 1, 2, ...: each of its own bytes.
std::string numbered_frames(int count) {
    // The byte value repeats after 256 frames, so frame 256 looks like frame 0. A lost frame still
    // changes the total length.
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.append(kFrame, static_cast<char>(i));
    return bytes;
}

// ffmpeg ends at once when its video encoder cannot open, so the failure shows at a later write or
// at the end: either way ffmpeg starts again with the encoder chosen instead and gets every frame.
TEST(Encoder, AnEncoderThatCannotOpenIsReplacedWithoutLosingAFrame) {
    struct Case {
        const char* name;
        bool threaded;
        int frames;  // more than the pipe holds: a write fails; fewer: the end tells
    };
    // A Linux pipe holds 65536 bytes by default, which is seven whole frames. 300 frames are
    // 2764800 bytes and must meet the closed pipe; three are 27648 bytes and fit, so their writes
    // can succeed although nobody reads them.
    const Case cases[] = {
        {"threaded, a write fails", true, 300},
        {"threaded, the end tells", true, 3},
        {"direct, a write fails", false, 300},
        {"direct, the end tells", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for every case, because the script appends to "runs" and the count below
        // must start from nothing.
        test::FakeTools tools;
        tools.write("ffmpeg", kNvencGone);
        auto encoder = spawn_encoder(fake_settings(tools), {tools.dir(), VideoEncoder::Nvenc});
        ASSERT_TRUE(encoder);
        const std::string frames = numbered_frames(c.frames);
        // A view into `frames`, not a copy, so `frames` must stay alive and unchanged while frames
        // are being sent.
        auto frame = [&](int i) {
            return std::span(reinterpret_cast<const std::uint8_t*>(frames.data()) + i * kFrame, kFrame);
        };
        // A default Status counts as success, which lets the loops start. They stop at the first
        // failure, and the ending call is then skipped so that it can't replace that error.
        Status done;
        if (c.threaded) {
            auto threaded = start_encoder_thread(std::move(*encoder));
            for (int i = 0; i < c.frames && done; ++i) {
                auto buffer = take_encoder_buffer(threaded, kFrame);
                std::copy(frame(i).begin(), frame(i).end(), buffer.begin());
                done = send_encoder_frame(threaded, std::move(buffer));
            }
            if (done) done = finish_encoder(std::move(threaded));
        } else {
            for (int i = 0; i < c.frames && done; ++i) done = encoder_write_frame(*encoder, frame(i));
            if (done) done = wait_encoder(std::move(*encoder));
        }
        ASSERT_TRUE(done) << done.error().message;
        // One line from the run whose encoder could not open and one from its replacement.
        EXPECT_EQ(test::read_text(tools / "runs"), "run\nrun\n");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of frame bytes.
        EXPECT_TRUE(test::read_text(tools / "got") == frames) << "the second run got other frames";
    }
}

// Once only: an encoder chosen instead that cannot open either fails the export with its own words.
TEST(Encoder, RestartsOnceAtMost) {
    test::FakeTools tools;
    // Fails whichever encoder it is asked for, so the replacement runs into the same error as the
    // first choice.
    tools.write("ffmpeg", "echo run >> \"$(dirname \"$0\")/runs\"; head -c 1 >/dev/null\n"
                          "echo 'Error while opening encoder for output stream #0:0 - maybe incorrect parameters' >&2\n"
                          "exit 1");
    // One frame fits in the pipe, so the failure can wait until the end; 300 do not, so a write
    // fails.
    for (const int frames : {1, 300}) {
        SCOPED_TRACE(frames);
        // Both rounds share the folder and the script appends, so the count is reset here.
        test::write_text(tools / "runs", "");
        auto encoder = spawn_encoder(fake_settings(tools), {tools.dir(), VideoEncoder::Nvenc});
        ASSERT_TRUE(encoder);
        const FrameBuffer frame(kFrame, 1);
        Status done;
        for (int i = 0; i < frames && done; ++i) done = encoder_write_frame(*encoder, frame);
        if (done) done = wait_encoder(std::move(*encoder));
        ASSERT_FALSE(done);
        // A search instead of an exact match, because a failed write and a failed end put
        // different words before ffmpeg's text.
        EXPECT_NE(done.error().message.find("Error while opening encoder for output stream #0:0"), std::string::npos)
            << done.error().message;
        EXPECT_EQ(test::read_text(tools / "runs"), "run\nrun\n");
    }
}

// The two paths report the same death differently. Threaded: the first failing send carries
// ffmpeg's text, later sends say "encoder closed", and finish_encoder repeats the first error.
// Direct: the first failing write carries the text, later writes say "encoder stdin", and
// wait_encoder adds the exit code.
TEST(Encoder, DyingMidStreamFailsTheNextSends) {
    test::FakeTools tools;
    tools.write("ffmpeg", "head -c 100 >/dev/null; echo 'encoder broke' >&2; exit 3");

    auto encoder = spawn_encoder(fake_settings(tools), fake(tools));
    ASSERT_TRUE(encoder);
    auto threaded = start_encoder_thread(std::move(*encoder));
    std::string first_error;
    // Sends may succeed for a while after the script has died, since frames are queued for the
    // writer. The limit makes the test fail instead of running forever if no error ever arrives.
    for (int i = 0; i < 100000 && first_error.empty(); ++i) {
        auto sent = send_encoder_frame(threaded, take_encoder_buffer(threaded, kFrame));
        if (!sent) first_error = sent.error().message;
    }
    EXPECT_EQ(first_error, "encoder failed: encoder broke");
    auto again = send_encoder_frame(threaded, take_encoder_buffer(threaded, kFrame));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "encoder closed");
    auto finished = finish_encoder(std::move(threaded));
    ASSERT_FALSE(finished);  // never a success after a failed send
    EXPECT_EQ(finished.error().message, "encoder failed: encoder broke");

    auto sync = spawn_encoder(fake_settings(tools), fake(tools));
    ASSERT_TRUE(sync);
    FrameBuffer frame(kFrame, 0);
    Status written;
    for (int i = 0; i < 100000 && written; ++i) written = encoder_write_frame(*sync, frame);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "encoder failed: encoder broke");
    EXPECT_EQ(child_stderr_text(*sync), "encoder broke");
    auto later = encoder_write_frame(*sync, frame);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, "encoder stdin");
    auto waited = wait_encoder(std::move(*sync));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, "encoder exited with exit code: 3: encoder broke");
}

TEST(Encoder, WriteErrorIsTheTextWhenFfmpegSaysNothing) {
    test::FakeTools tools;
    // Exits with status 0 after 100 bytes, so neither the exit status nor the error output tells
    // of a failure; just the broken write does.
    tools.write("ffmpeg", "head -c 100 >/dev/null; exit 0");
    auto encoder = spawn_encoder(fake_settings(tools), fake(tools));
    ASSERT_TRUE(encoder);
    auto threaded = start_encoder_thread(std::move(*encoder));
    std::string first_error;
    for (int i = 0; i < 100000 && first_error.empty(); ++i) {
        auto sent = send_encoder_frame(threaded, take_encoder_buffer(threaded, kFrame));
        if (!sent) first_error = sent.error().message;
    }
    // The write to a closed pipe fails; with no error output the write error is the text.
    EXPECT_EQ(first_error.rfind("encoder failed: ", 0), 0u) << first_error;
    EXPECT_NE(first_error.find("Broken pipe"), std::string::npos) << first_error;
}

TEST(Encoder, DroppingWithQueuedFramesEndsFfmpegWithoutHanging) {
    test::FakeTools tools;
    // `exec` replaces the shell with cat under the same process id, so the id written to "pid" is
    // that of the process reading the frames.
    tools.write("ffmpeg", "echo $$ > \"$(dirname \"$0\")/pid\"; exec cat >/dev/null");
    {
        auto encoder = spawn_encoder(fake_settings(tools), fake(tools));
        ASSERT_TRUE(encoder);
        // Dropped at the end of this block without finish_encoder, which is the case under test.
        auto threaded = start_encoder_thread(std::move(*encoder));
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(send_encoder_frame(threaded, take_encoder_buffer(threaded, kFrame)));
        // Let the script get as far as naming itself before it is dropped.
        ASSERT_TRUE(test::wait_until([&] { return !test::read_text(tools / "pid").empty(); },
                                     "the fake ffmpeg wrote its process id"));
    }
    const std::string pid = test::read_text(tools / "pid");
    // The last character cut off is the newline from echo. An ended process keeps its /proc entry
    // until its parent has waited for it, so a missing entry shows that it was collected too.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.size() - 1)));
}

TEST(Encoder, BuffersComeBackResized) {
    test::FakeTools tools;
    tools.write("ffmpeg", "cat >/dev/null");
    auto encoder = spawn_encoder(fake_settings(tools), fake(tools));
    ASSERT_TRUE(encoder);
    auto threaded = start_encoder_thread(std::move(*encoder));
    // 0xAB marks this buffer, to tell it from a new one, which is filled with zeros.
    FrameBuffer big(kFrame, 0xAB);
    ASSERT_TRUE(send_encoder_frame(threaded, std::move(big)));
    // Once the writer has handed the buffer back it is reused at the size asked for.
    FrameBuffer reused;
    ASSERT_TRUE(test::wait_until(
        [&] {
            // A try made before the writer is done gets a new zeroed buffer, which the next try
            // replaces.
            reused = take_encoder_buffer(threaded, kFrame + 5);
            return reused[0] == 0xAB;
        },
        "the writer handed the sent buffer back"));
    ASSERT_EQ(reused.size(), kFrame + 5);
    // The old bytes stay, but the five added ones, 9216 to 9220, must be zero.
    for (std::size_t i = kFrame; i < reused.size(); ++i) EXPECT_EQ(reused[i], 0);
    // The marked buffer is now held by `reused`, so this one has to be new and all zeros.
    auto small = take_encoder_buffer(threaded, 3);
    EXPECT_EQ(small, FrameBuffer(3, 0));
    EXPECT_TRUE(finish_encoder(std::move(threaded)));
}

TEST(Encoder, MissingFfmpeg) {
    // The settings come from a complete FakeTools folder, while the tool folder is this empty one,
    // so ffmpeg is the one thing that can't be found.
    test::TempDir empty;
    test::FakeTools tools;
    auto encoder = spawn_encoder(fake_settings(tools), {empty.path(), VideoEncoder::Libx264});
    ASSERT_FALSE(encoder);
    EXPECT_NE(encoder.error().message.find("ffmpeg is missing from the app"), std::string::npos);
}

}  // namespace
}  // namespace qrv::media

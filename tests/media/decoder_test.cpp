/*
 * Runs the decoder against shell scripts standing in for ffmpeg, and once against a real ffmpeg,
 * to check frame delivery, error text and process cleanup. A script writes raw frames to stdout
 * and diagnostics to stderr; the drain helpers pull frames until the stream ends or fails and
 * condense the run into an Outcome. The same scripts go through both the threaded and the direct
 * reader, which must agree. The fake tools directory is passed to spawn_decoder so that the script
 * is picked up.
 */
#include "media/decoder.h"

#include <gtest/gtest.h>

#include "fake_tool.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {

// 4x2 frames: 24 bytes each. The fake writes whole frames of one byte value, then maybe a tail.
constexpr std::uint64_t kW = 4, kH = 2;
constexpr std::size_t kFrame = kW * kH * 3;

// Frame i is filled with the byte whose octal code is written as 101 + i, so the first frames hold
// 65, 66, 67. The shell adds in decimal but tr reads octal, so the two agree for at most seven
// frames: the eighth would ask for 108, which is not octal. Each piece ends in a newline so
// callers can append further commands.
std::string emit_frames(int count, int extra_bytes = 0) {
    std::string body = "i=0; while [ $i -lt " + std::to_string(count) +
                       " ]; do head -c " + std::to_string(kFrame) + " /dev/zero | tr '\\0' \"\\\\$((101 + i))\"; i=$((i+1)); done\n";
    if (extra_bytes) body += "head -c " + std::to_string(extra_bytes) + " /dev/zero\n";
    return body;
}

struct Outcome {
    int frames = 0;
    std::vector<std::uint8_t> first_bytes;
    std::string error;  // empty: ended cleanly
};

Outcome drain_threaded(const test::FakeTools& tools) {
    Outcome out;
    auto decoder = spawn_decoder(tools.source(), SourceInput{}, kW, kH, FrameSpan{}, {}, {}, tools.dir());
    if (!decoder) return {0, {}, "spawn: " + decoder.error().message};
    auto threaded = start_decoder_thread(std::move(*decoder));
    for (;;) {
        auto frame = next_decoded_frame(threaded);
        // A result has three forms: an error, an empty value for a clean end, or a frame. The
        // error has to be tested first, because dereferencing is valid only on success.
        if (!frame) {
            out.error = frame.error().message;
            // After an error the stream stays ended.
            auto again = next_decoded_frame(threaded);
            EXPECT_TRUE(again && !*again);
            return out;
        }
        if (!*frame) return out;
        EXPECT_EQ((*frame)->size(), kFrame);
        out.first_bytes.push_back((**frame)[0]);
        ++out.frames;
    }
}

Outcome drain_sync(const test::FakeTools& tools) {
    Outcome out;
    auto decoder = spawn_decoder(tools.source(), SourceInput{}, kW, kH, FrameSpan{}, {}, {}, tools.dir());
    // Spawn failures get their own prefix, so they cannot be mistaken for an expected decoder
    // error.
    if (!decoder) return {0, {}, "spawn: " + decoder.error().message};
    for (;;) {
        auto frame = decoder_next_frame(*decoder);
        if (!frame) {
            out.error = frame.error().message;
            return out;
        }
        if (!*frame) return out;
        EXPECT_EQ((*frame)->size(), kFrame);
        out.first_bytes.push_back((**frame)[0]);
        ++out.frames;
    }
}

TEST(Decoder, EndsCleanlyOnlyWhenFfmpegSucceeds) {
    test::FakeTools tools;
    struct Case {
        const char* name;
        std::string script;
        int frames;
        std::string error;
    };
    // A short tail is dropped silently only when the process succeeds: 2 frames plus 10 bytes is
    // 58 bytes, giving two 24-byte frames and no error. With a failing exit or a signal, the whole
    // frames still arrive first and the error follows. In the error text, the descriptor path
    // /proc/self/fd/3 is replaced by the path of the source. The killed script prints nothing to
    // stderr, hence the message ending in a bare colon and space.
    const Case cases[] = {
        {"three whole frames", emit_frames(3), 3, ""},
        {"partial last frame dropped", emit_frames(2, 10), 2, ""},
        {"fails at once, naming the source", "echo '/proc/self/fd/3: Invalid data found when processing input' >&2; exit 1",
         0, "decoder exited with exit code: 1: " + (tools / "in.mp4").string() + ": Invalid data found when processing input"},
        {"fails part-way", emit_frames(2) + "echo 'error while decoding' >&2; exit 69", 2,
         "decoder exited with exit code: 69: error while decoding"},
        {"killed part-way with a partial frame", emit_frames(2, 5) + "kill -9 $$", 2, "decoder exited with signal: 9: "},
        {"stdin is /dev/null", "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 5\n" + emit_frames(1), 1, ""},
        {"the source is the opened file", "[ \"$(readlink /proc/$$/fd/3)\" = \"$(dirname \"$0\")/in.mp4\" ] || exit 6\n" +
                                              emit_frames(1), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.write("ffmpeg", c.script);
        // Each drain starts its own process, so the script runs twice per case.
        for (const auto& got : {drain_threaded(tools), drain_sync(tools)}) {
            EXPECT_EQ(got.frames, c.frames);
            EXPECT_EQ(got.error, c.error);
            // The literal 0101 is octal, 65 in decimal; a lost, repeated or misaligned frame would
            // break the sequence.
            for (std::size_t i = 0; i < got.first_bytes.size(); ++i) EXPECT_EQ(got.first_bytes[i], 0101 + i);
        }
    }
}

// Stderr must be drained while frames are awaited; otherwise the script blocks on its diagnostics
// and never reaches the frames.
TEST(Decoder, ChattyStderrNeverStallsIt) {
    test::FakeTools tools;
    // 1 MiB of diagnostics before the frames: more than any pipe holds.
    tools.write("ffmpeg", "head -c 1048576 /dev/zero | tr '\\0' 'x' >&2; echo >&2; echo last line >&2\n" + emit_frames(2) +
                              "exit 1");
    auto got = drain_threaded(tools);
    EXPECT_EQ(got.frames, 2);
    EXPECT_EQ(got.error.rfind("decoder exited with exit code: 1: ", 0), 0u);
    // The error keeps a bounded amount of the output, and finding "last line" shows that the end
    // is what survives.
    EXPECT_LE(got.error.size(), 8300u);
    EXPECT_NE(got.error.find("last line"), std::string::npos);
}

TEST(Decoder, DroppingItMidStreamKillsFfmpeg) {
    test::FakeTools tools;
    // Using exec keeps the recorded process id, so it names the cat that writes endlessly rather
    // than a parent shell.
    tools.write("ffmpeg", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec cat /dev/zero");
    {
        auto decoder = spawn_decoder(tools.source(), SourceInput{}, kW, kH, FrameSpan{}, {}, {}, tools.dir());
        ASSERT_TRUE(decoder);
        auto threaded = start_decoder_thread(std::move(*decoder));
        for (int i = 0; i < 10; ++i) {
            auto frame = next_decoded_frame(threaded);
            ASSERT_TRUE(frame && *frame);
        }
    }
    // Frames arrive only after the id was written, so the file is complete here. Leaving the block
    // destroyed the decoder.
    const std::string pid = test::read_text(tools / "pid");
    ASSERT_FALSE(pid.empty());
    // The trailing newline from echo is cut off. A killed but unreaped process would still have a
    // /proc entry, so this also requires that it was waited for.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.size() - 1)));
}

TEST(Decoder, SpawnFailures) {
    test::TempDir empty;
    test::FakeTools tools;
    auto missing = spawn_decoder(tools.source(), SourceInput{}, 4, 2, FrameSpan{}, {}, {}, empty.path());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("ffmpeg is missing from the app"), std::string::npos);
    // A zero width is refused at spawn, before any frame is requested.
    auto zero = spawn_decoder(tools.source(), SourceInput{}, 0, 2, FrameSpan{}, {});
    EXPECT_FALSE(zero);
}

TEST(Decoder, RealUnreadableInputIsAnError) {
    test::TempDir dir;
    test::write_text(dir / "notes.mp4", "not a video");
    auto source = SourceFile::open(dir / "notes.mp4");
    ASSERT_TRUE(source);
    auto decoder = spawn_decoder(*source, SourceInput{}, 64, 48, FrameSpan{}, {});
    // Spawning succeeds even for a bad file, since ffmpeg discovers the problem after it starts;
    // the failure surfaces on the first frame request.
    ASSERT_TRUE(decoder);
    auto threaded = start_decoder_thread(std::move(*decoder));
    auto frame = next_decoded_frame(threaded);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().message,
              "decoder exited with exit code: 1: " + (dir / "notes.mp4").string() + ": Invalid data found when processing input");
}

}  // namespace
}  // namespace qrv::media

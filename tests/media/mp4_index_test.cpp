#include "media/mp4_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "fixtures.h"
#include "media/stream_facts.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {
namespace fs = std::filesystem;

std::optional<std::uint64_t> indexed(const fs::path& path) {
    auto fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    return indexed_video_frames(fd->get());
}

// `frames` frames (and half a second of sound when asked) written by the real ffmpeg with `output_args`.
fs::path encode(const test::TempDir& dir, const std::string& name, int frames, bool sound,
                const std::vector<std::string>& output_args) {
    const fs::path path = dir / name;
    std::vector<std::string> argv{(test::bin_dir() / "ffmpeg").string(), "-v", "error", "-y", "-f", "lavfi",
                                  "-i", "testsrc2=size=64x48:rate=24"};
    if (sound) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=duration=0.5"});
    argv.insert(argv.end(), {"-frames:v", std::to_string(frames)});
    argv.insert(argv.end(), output_args.begin(), output_args.end());
    argv.push_back(path.string());
    auto run = platform::run_and_capture(argv);
    EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message);
    return path;
}

// The index agrees with ffprobe's count of what the file holds, for what the exports write.
TEST(IndexedVideoFrames, AgreesWithTheCountOfEveryPacket) {
    test::TempDir dir;
    struct Case {
        std::string name;
        int frames;
        bool sound;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"b-frames.mp4", 30, false, {"-c:v", "libx264", "-bf", "3"}},
        {"sound.mp4", 12, true, {"-c:v", "libx264", "-c:a", "aac"}},
        {"mpeg4.mov", 7, true, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
        {"one.mp4", 1, false, {"-c:v", "libx264"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = encode(dir, c.name, c.frames, c.sound, c.args);
        EXPECT_EQ(indexed(path), static_cast<std::uint64_t>(c.frames));
        auto counted = count_video_frames(path);
        ASSERT_TRUE(counted) << counted.error().message;
        EXPECT_EQ(*counted, static_cast<std::uint64_t>(c.frames));
        EXPECT_TRUE(check_encoded_frames(path, c.frames));
    }
}

// What has no plain index is left to ffprobe, which still finds a short file short.
TEST(IndexedVideoFrames, NothingWithoutAPlainIndex) {
    test::TempDir dir;
    const fs::path mkv = encode(dir, "clip.mkv", 5, false, {"-c:v", "libx264"});
    const fs::path fragments =
        encode(dir, "fragments.mp4", 5, false, {"-c:v", "libx264", "-movflags", "frag_keyframe+empty_moov"});
    const fs::path front = encode(dir, "front.mp4", 48, false, {"-c:v", "libx264", "-movflags", "+faststart"});
    test::write_text(dir / "text.mp4", "no box at all");
    for (const auto& path : {mkv, fragments, dir / "text.mp4"}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(indexed(path), std::nullopt);
    }
    EXPECT_TRUE(check_encoded_frames(mkv, 5));
    EXPECT_TRUE(check_encoded_frames(fragments, 5));
    EXPECT_EQ(indexed(front), 48u);

    // The index first, the pictures cut off: a box that runs past the end is no plain index.
    fs::resize_file(front, fs::file_size(front) * 2 / 3);
    EXPECT_EQ(indexed(front), std::nullopt);
    const auto short_file = check_encoded_frames(front, 48);
    ASSERT_FALSE(short_file);
    EXPECT_NE(short_file.error().message.find("the encoded file holds "), std::string::npos)
        << short_file.error().message;
}

// A frame the index places outside the file is not held.
TEST(IndexedVideoFrames, FramesOutsideTheFileAreNotCounted) {
    test::TempDir dir;
    const fs::path path = encode(dir, "clip.mp4", 10, false, {"-c:v", "libx264"});
    std::string bytes = test::read_text(path);
    const std::size_t moov = bytes.find("moov");
    const std::size_t stco = bytes.find("stco", moov);
    ASSERT_NE(stco, std::string::npos);
    // Every chunk offset moved past the end of the file.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
    };
    const std::uint32_t chunks = be32(stco + 8);
    ASSERT_GT(chunks, 0u);
    for (std::uint32_t i = 0; i < chunks; ++i) {
        const std::size_t at = stco + 12 + 4 * i;
        bytes[at] = '\x7f';
    }
    test::write_text(path, bytes);
    EXPECT_EQ(indexed(path), 0u);
    const auto status = check_encoded_frames(path, 10);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "the encoded file holds 0 of 10 frames");
}

}  // namespace
}  // namespace qrv::media

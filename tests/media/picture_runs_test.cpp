// Real-world source shapes through real ffmpeg: decoded upright in the source's colour, doubled by
// nearest neighbour, encoded with the source's colour and pixel shape.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/decoder.h"
#include "media/encoder.h"
#include "media/video_probe.h"
#include "picture_checks.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {

// Maps each output pixel back to the source by halving its coordinates with integer division, so
// one source pixel fills a 2x2 block. With width 2, output pixel (3, 1) starts at byte (1 * 4 + 3)
// * 3 = 21 and copies from byte (0 * 2 + 1) * 3 = 3.
FrameBuffer doubled(std::span<const std::uint8_t> frame, std::uint64_t width, std::uint64_t height) {
    // Twice the width, twice the height and 3 bytes per pixel give the factor 12.
    FrameBuffer out(width * height * 12);
    for (std::uint64_t y = 0; y < 2 * height; ++y) {
        for (std::uint64_t x = 0; x < 2 * width; ++x) {
            for (std::uint64_t ch = 0; ch < 3; ++ch) {
                out[(y * 2 * width + x) * 3 + ch] = frame[((y / 2) * width + x / 2) * 3 + ch];
            }
        }
    }
    return out;
}

TEST(PictureRuns, RealWorldSourcesComeOutUprightInTheirColour) {
    test::TempDir dir;
    for (const auto& c : test::picture_cases()) {
        SCOPED_TRACE(c.name);
        const auto clip = test::make_clip(c.clip);
        auto source = SourceFile::open(clip);
        ASSERT_TRUE(source);
        auto probe = run_ffprobe(*source);
        ASSERT_TRUE(probe) << probe.error().message;
        auto decoder = spawn_decoder(*source, probe_input(*probe), probe->width, probe->height, frame_span(*probe, 0), {},
                                     probe->picture);
        ASSERT_TRUE(decoder) << decoder.error().message;
        EncoderSettings settings;
        // The cases share this one output path, so each result is checked before the next case
        // encodes.
        settings.output_path = (dir / "out.mp4").string();
        settings.source_file = source->fd();
        settings.source_format = probe->format_name;
        settings.frame_width = settings.output_width = 2 * probe->width;
        settings.frame_height = settings.output_height = 2 * probe->height;
        settings.frame_rate = probe->r_frame_rate;
        settings.audio = "none";
        settings.picture = probe->picture;
        auto encoder = spawn_encoder(settings);
        ASSERT_TRUE(encoder) << encoder.error().message;
        int frames = 0;
        for (;;) {
            auto frame = decoder_next_frame(*decoder);
            // The result has two layers: a failed one is a decoding error, while a successful one
            // that holds no frame marks the end of the stream.
            ASSERT_TRUE(frame) << frame.error().message;
            if (!*frame) break;
            ASSERT_TRUE(encoder_write_frame(*encoder, doubled(**frame, probe->width, probe->height)));
            ++frames;
        }
        // The encoder is moved in and must not be used afterwards. The output is inspected only
        // once this wait has succeeded.
        auto done = wait_encoder(std::move(*encoder));
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(frames, c.clip.frames);
        test::expect_upscaled_picture(c, clip, dir / "out.mp4", 2);
    }
}

}  // namespace
}  // namespace qrv::media

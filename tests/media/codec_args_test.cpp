/*
 * Checks the ffmpeg argument lists that codec_args produces, along with keyframe spacing, the
 * H.264 or HEVC choice and bitrate estimates. Each test walks its own table of inputs and expected
 * results, and a mismatch prints the row's inputs or name while the loop goes on to the next row.
 * The tables share rules: a 30000/1001 rate gives 60 in the keyframe table and reappears as "-g
 * 60" in the golden lists. Changing one rule can therefore break rows in several tests.
 */
#include "media/codec_args.h"

#include <gtest/gtest.h>

namespace qrv::media {
namespace {

using Args = std::vector<std::string>;

// Starts from an empty list, so the result holds just what codec_args put there and can be
// compared whole.
Args codec(VideoEncoder encoder, std::string_view codec_name, std::uint64_t w, std::uint64_t h, std::string_view rate,
           RateControl rc) {
    Args args;
    codec_args(args, encoder, codec_name, w, h, rate, rc);
    return args;
}

// Vector equality makes argument order and count part of the contract, not just the presence of a
// flag. For instance, the VideoToolbox HEVC row expects -tag:v after -g, while the other HEVC rows
// expect it before.
TEST(CodecArgs, GoldenLines) {
    using enum VideoEncoder;
    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // With a bitrate target, rows that carry -bufsize set it to twice the rate: 8000000 gives
    // 16000000. Media Foundation takes a plain -b:v even for a quality level: level 80 at
    // 1920x1080 and 30 fps becomes the "high" estimate of 12441600, while level 60 at 640x360
    // estimates 345254 and is lifted to 500000. HEVC output carries the hvc1 tag, also when size
    // alone forced HEVC on an h264 request.
    const Case cases[] = {
        {"nvenc h264 quality 80", codec(Nvenc, "h264", 1920, 1080, "30000/1001", Quality{80}),
         {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-profile:v", "high", "-g", "60",
          "-pix_fmt", "yuv420p"}},
        {"nvenc hevc bitrate", codec(Nvenc, "h265", 1920, 1080, "25", Bitrate{8000000}),
         {"-c:v", "hevc_nvenc", "-preset", "p4", "-b:v", "8000000", "-maxrate", "8000000", "-bufsize", "16000000",
          "-tag:v", "hvc1", "-g", "50", "-pix_fmt", "yuv420p"}},
        {"amf 8K bitrate", codec(Amf, "h264", 7680, 4320, "30000/1001", Bitrate{50000000}),
         {"-c:v", "hevc_amf", "-rc", "cbr", "-b:v", "50000000", "-maxrate", "50000000", "-bufsize", "100000000",
          "-tag:v", "hvc1", "-g", "60", "-pix_fmt", "yuv420p"}},
        {"amf quality", codec(Amf, "h264", 1280, 720, "30000/1001", Quality{70}),
         {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23", "-g", "60", "-pix_fmt", "yuv420p"}},
        {"media foundation raised to 500000", codec(MediaFoundation, "h264", 640, 360, "30000/1001", Quality{60}),
         {"-c:v", "h264_mf", "-b:v", "500000", "-g", "60", "-pix_fmt", "yuv420p"}},
        {"media foundation bitrate only", codec(MediaFoundation, "h264", 1920, 1080, "30000/1001", Bitrate{8000000}),
         {"-c:v", "h264_mf", "-b:v", "8000000", "-g", "60", "-pix_fmt", "yuv420p"}},
        {"media foundation estimate", codec(MediaFoundation, "h265", 1920, 1080, "30/1", Quality{80}),
         {"-c:v", "hevc_mf", "-b:v", "12441600", "-tag:v", "hvc1", "-g", "60", "-pix_fmt", "yuv420p"}},
        {"qsv bitrate", codec(Qsv, "h264", 1920, 1080, "30000/1001", Bitrate{8000000}),
         {"-c:v", "h264_qsv", "-b:v", "8000000", "-maxrate", "8000000", "-bufsize", "16000000", "-g", "60",
          "-pix_fmt", "yuv420p"}},
        {"qsv quality 4K HEVC", codec(Qsv, "h264", 4097, 2160, "60000/1001", Quality{68}),
         {"-c:v", "hevc_qsv", "-global_quality", "23", "-tag:v", "hvc1", "-g", "120", "-pix_fmt", "yuv420p"}},
        {"libx264 quality", codec(Libx264, "h264", 1920, 1080, "24000/1001", Quality{67}),
         {"-c:v", "libx264", "-preset", "medium", "-crf", "28", "-profile:v", "high", "-g", "48", "-pix_fmt",
          "yuv420p"}},
        {"libx264 ignores h265 and size", codec(Libx264, "h265", 7680, 4320, "30", Bitrate{1000}),
         {"-c:v", "libx264", "-preset", "medium", "-b:v", "1000", "-maxrate", "1000", "-bufsize", "2000",
          "-profile:v", "high", "-g", "60", "-pix_fmt", "yuv420p"}},
        {"mpeg4 ignores the rate", codec(Mpeg4, "h264", 640, 480, "0.5", Bitrate{5}),
         {"-c:v", "mpeg4", "-qscale:v", "3", "-g", "2", "-pix_fmt", "yuv420p"}},
        {"mpeg4 quality", codec(Mpeg4, "h264", 640, 480, "0.5", Quality{90}),
         {"-c:v", "mpeg4", "-qscale:v", "3", "-g", "2", "-pix_fmt", "yuv420p"}},
        {"videotoolbox level itself", codec(VideoToolbox, "h264", 1920, 1080, "30000/1001", Quality{80}),
         {"-c:v", "h264_videotoolbox", "-q:v", "80", "-profile:v", "high", "-g", "60", "-pix_fmt", "yuv420p"}},
        {"videotoolbox hevc", codec(VideoToolbox, "h264", 2304, 4097, "30000/1001", Bitrate{10}),
         {"-c:v", "hevc_videotoolbox", "-b:v", "10", "-maxrate", "10", "-bufsize", "20", "-g", "60", "-tag:v",
          "hvc1", "-pix_fmt", "yuv420p"}},
        {"prores overrides everything", codec(Nvenc, "prores", 7680, 4320, "30", Bitrate{1}),
         {"-c:v", "prores_ks", "-profile:v", "3"}},
        {"upper-case H265 stays H.264", codec(Nvenc, "H265", 1920, 1080, "30", Quality{0}),
         {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "28", "-profile:v", "high", "-g", "60",
          "-pix_fmt", "yuv420p"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CodecArgs, QualityBands) {
    struct Case {
        std::uint32_t level;
        const char* q;
    };
    // Values on both sides of each boundary: 78 and up map to 18, 68 to 77 map to 23, and 67 and
    // below map to 28.
    const Case cases[] = {{100, "18"}, {78, "18"}, {77, "23"}, {68, "23"}, {67, "28"}, {0, "28"}};
    for (const auto& c : cases) {
        Args args = codec(VideoEncoder::Libx264, "h264", 64, 64, "30", Quality{c.level});
        // Index 5 is the value after -crf, which follows the codec and preset pairs; adding an
        // argument before it shifts this index.
        EXPECT_EQ(args[5], c.q) << c.level;
    }
}

TEST(KeyframeInterval, TwoSecondsOfFrames) {
    struct Case {
        const char* rate;
        std::uint64_t g;
    };
    // Two seconds of frames, rounded: 30000/1001 is about 29.97 fps, so 59.94 becomes 60. The
    // result stays between 2 and 480 here: 0.5 fps would give 1 but yields 2, and 1000 fps is held
    // to 480. A zero or negative denominator under 30 also lands on 480, whereas unparsable text,
    // a leading space, "inf", 0/0 and a negative rate fall back to 60, as for 30 fps.
    const Case cases[] = {{"30000/1001", 60}, {"24000/1001", 48}, {"60000/1001", 120}, {"25", 50},
                          {"0.5", 2},         {"1000/1", 480},    {"30/0", 480},       {"0/0", 60},
                          {"abc", 60},        {"-30/1", 60},      {" 30/1", 60},       {"inf", 60},
                          {"12.5/1", 25},     {"30/-1", 480}};
    for (const auto& c : cases) EXPECT_EQ(keyframe_interval(c.rate), c.g) << c.rate;
}

TEST(UsesHevc, SizeLimitsAndCodec) {
    struct Case {
        const char* codec;
        std::uint64_t w, h;
        bool hevc;
    };
    // The limit concerns side lengths, not area: 2560x2560 has fewer pixels than 4096x2304 yet
    // needs HEVC. The codec name is case-sensitive, so "H265" at a small size does not select it.
    const Case cases[] = {{"h264", 3840, 2160, false}, {"h264", 4096, 2304, false}, {"h264", 4097, 2160, true},
                          {"h264", 4096, 2305, true},  {"h264", 2304, 4097, true},  {"h264", 2560, 2560, true},
                          {"h265", 64, 64, true},      {"H265", 64, 64, false},     {"h264", 7680, 4320, true}};
    for (const auto& c : cases) EXPECT_EQ(uses_hevc(c.codec, c.w, c.h), c.hevc) << c.codec << c.w << "x" << c.h;
}

TEST(EstimateBitrate, PresetsAndRates) {
    struct Case {
        const char* preset;
        std::uint64_t w, h;
        const char* rate;
        std::uint64_t bits;
    };
    // Width times height times fps times a preset factor: 1920 x 1080 x 30 x 0.2 is 12441600 for
    // "high", with 0.1 for "medium" and 0.05 for "low". An unknown preset counts as "high".
    // Fractions are dropped, so 345254.7 becomes 345254. The rate 30/0 is costed at 240 fps,
    // matching the 480-frame keyframe cap, and a zero width gives 0.
    const Case cases[] = {{"high", 1920, 1080, "30/1", 12441600},         {"medium", 1920, 1080, "30/1", 6220800},
                          {"low", 1920, 1080, "30/1", 3110400},           {"high", 3840, 2160, "60000/1001", 99433366},
                          {"low", 320, 240, "25", 96000},                 {"ultra", 1920, 1080, "30/1", 12441600},
                          {"low", 640, 360, "30000/1001", 345254},        {"high", 0, 1080, "30", 0},
                          {"high", 1920, 1080, "30/0", 99532800}};
    for (const auto& c : cases) EXPECT_EQ(estimate_bitrate(c.preset, c.w, c.h, c.rate), c.bits) << c.preset << c.rate;
}

}  // namespace
}  // namespace qrv::media

/*
 * Describes test clips with known colours and geometry, then measures real files against them.
 * picture_cases supplies the clips with the facts expected of their upscaled output;
 * expect_upscaled_picture probes the output's metadata, decodes its first frame and compares
 * marker position and patch colour. Except for HDR, the source is decoded by the same route, so
 * rounding in the conversion affects both sides alike. frame_numbers is a separate check that
 * reads back the number drawn into each frame. The readers report failure as empty or default
 * values, which the callers have to test.
 */
#include "picture_checks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/process.h"

namespace qrv::test {
namespace fs = std::filesystem;

namespace {

// The patch and its marker are drawn in RGB, so `to_yuv` alone decides the stored YUV values.
ClipSpec patch_clip(int width, int height, const std::string& to_yuv = "scale=out_color_matrix=bt601:out_range=tv",
                    std::vector<std::string> tags = {}, const std::string& pix_fmt = "yuv420p") {
    ClipSpec clip;
    clip.width = width;
    clip.height = height;
    clip.frames = 3;
    clip.source = "color";
    clip.pix_fmt = pix_fmt;
    // The first box paints the whole frame red, the second paints white over the top-left quarter
    // of each side: 80x45 in a 320x180 clip. The marker's centre therefore lies at 1/8 of the
    // width and height.
    clip.filter = "format=rgb24,drawbox=x=0:y=0:w=iw:h=ih:color=0xC03020:t=fill,drawbox=x=0:y=0:w=" +
                  std::to_string(width / 4) + ":h=" + std::to_string(height / 4) + ":color=white:t=fill," + to_yuv +
                  ",format=" + pix_fmt;
    clip.output_args = std::move(tags);
    return clip;
}

// These arguments only label the stream; the pixels are converted by the clip's filter, so the two
// must name the same matrix and range.
const std::vector<std::string> kTags709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                           "-color_range", "tv"};

// Finds the first "key=value" line of ffprobe's output and gives its value, or "" when the key is
// missing. A last line without a newline is read too.
std::string value_of(const std::string& text, const std::string& key) {
    const std::string prefix = key + "=";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // rfind with position 0 matches only at the line's start, so a key that merely ends in the
        // wanted name is not taken.
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return {};
}

// Translates ffprobe's colour_space name into one the scale filter accepts. Any other tag, such as
// "unknown", is decided by size: 720 stored lines give bt709, 719 give bt601.
std::string swscale_matrix(const std::string& tag, std::uint64_t stored_lines) {
    if (tag == "bt709") return "bt709";
    if (tag == "smpte170m") return "smpte170m";
    if (tag == "bt470bg") return "bt470";
    if (tag == "bt2020nc" || tag == "bt2020c") return "bt2020";
    return stored_lines >= 720 ? "bt709" : "bt601";
}

}  // namespace

std::vector<PictureCase> picture_cases() {
    std::vector<PictureCase> cases;
    for (int rotation : {90, 180, 270}) {
        PictureCase c;
        c.name = "rotated " + std::to_string(rotation);
        c.clip = patch_clip(320, 180);
        c.clip.rotate = rotation;
        // A quarter turn swaps the sides: 320x180 stored is 180x320 upright, while 180 degrees
        // keeps the shape.
        c.width = rotation == 180 ? 320 : 180;
        c.height = rotation == 180 ? 180 : 320;
        cases.push_back(c);
    }
    {
        PictureCase c;
        c.name = "anamorphic 32:27";
        c.clip = patch_clip(360, 240);
        // setsar changes only the pixel shape, not the 360x240 pixels. Scaling both sides equally
        // leaves 32:27 valid; shown, 360 * 32 / 27 = 426.7 by 240 is 16:9.
        c.clip.filter += ",setsar=32/27";
        c.width = 360;
        c.height = 240;
        c.sar = "32:27";
        cases.push_back(c);
    }
    {
        PictureCase c;
        c.name = "BT.709 tagged HD";
        c.clip = patch_clip(1280, 720, "scale=out_color_matrix=bt709:out_range=tv", kTags709);
        c.width = 1280;
        c.height = 720;
        c.matrix = c.primaries = c.transfer = "bt709";
        c.range = "tv";
        cases.push_back(c);
    }
    {
        PictureCase c;
        c.name = "BT.601 tagged SD";
        c.clip = patch_clip(640, 360, "scale=out_color_matrix=smpte170m:out_range=tv",
                            {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                             "-color_range", "tv"});
        c.width = 640;
        c.height = 360;
        c.matrix = c.primaries = c.transfer = "smpte170m";
        c.range = "tv";
        cases.push_back(c);
    }
    {
        PictureCase c;
        c.name = "untagged HD";
        // No tags are passed, yet the output is expected to carry bt709 ones: at 720 lines a
        // player assumes that matrix anyway.
        c.clip = patch_clip(1280, 720, "scale=out_color_matrix=bt709:out_range=tv");
        c.width = 1280;
        c.height = 720;
        c.matrix = c.primaries = c.transfer = "bt709";
        c.range = "tv";
        cases.push_back(c);
    }
    {
        // x2 reaches 720 lines, where an untagged output would be read as BT.709.
        PictureCase c;
        c.name = "untagged SD to HD";
        c.clip = patch_clip(640, 360);
        c.width = 640;
        c.height = 360;
        // Primaries and transfer stay at "unknown"; only the matrix and range are expected to be
        // written.
        c.matrix = "smpte170m";
        c.range = "tv";
        cases.push_back(c);
    }
    {
        PictureCase c;
        c.name = "HDR PQ 10-bit HEVC";
        // zscale turns the full-range RGB patch into limited-range PQ with BT.2020 colours, and
        // the arguments after it label the stream to match.
        c.clip = patch_clip(320, 180,
                            "zscale=tin=bt709:pin=bt709:rin=full:t=smpte2084:m=bt2020nc:p=bt2020:r=limited:npl=203",
                            {"-x265-params", "log-level=error", "-tag:v", "hvc1", "-colorspace", "bt2020nc",
                             "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-color_range", "tv"},
                            "yuv420p10le");
        c.clip.codec = "libx265";
        c.width = 320;
        c.height = 180;
        // The output is expected to be SDR, so its tags differ from the source's.
        c.matrix = c.primaries = c.transfer = "bt709";
        c.range = "tv";
        c.hdr = true;
        cases.push_back(c);
    }
    return cases;
}

PictureFacts probe_picture(const fs::path& file) {
    PictureFacts facts;
    auto out = platform::run_and_capture(
        {(bin_dir() / "ffprobe").string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,sample_aspect_ratio,color_space,color_primaries,color_transfer,color_range",
         "-show_entries", "stream_side_data=rotation", "-of", "default=noprint_wrappers=1", file.string()});
    // The default facts have width and height 0, so a failed probe cannot match a real size.
    if (!out || !out->status.success()) return facts;
    const std::string& text = out->out;
    facts.width = std::strtoull(value_of(text, "width").c_str(), nullptr, 10);
    facts.height = std::strtoull(value_of(text, "height").c_str(), nullptr, 10);
    facts.sar = value_of(text, "sample_aspect_ratio");
    if (facts.sar == "N/A" || facts.sar == "0:1") facts.sar = "1:1";  // unspecified: square
    facts.matrix = value_of(text, "color_space");
    facts.primaries = value_of(text, "color_primaries");
    facts.transfer = value_of(text, "color_transfer");
    facts.range = value_of(text, "color_range");
    // Without rotation side data the value is "", which atoi reads as 0. The angle may be
    // negative.
    facts.rotation = std::atoi(value_of(text, "rotation").c_str());
    return facts;
}

// Pixels are stored row by row, three bytes each: x = 2, y = 1 in an image 4 wide starts at byte
// (4 + 2) * 3 = 18. x must be below width, as only the end of the buffer is checked. The -1 result
// is a value no real channel can have.
std::array<int, 3> RgbImage::at(std::uint64_t x, std::uint64_t y) const {
    const std::size_t i = (y * width + x) * 3;
    if (i + 2 >= pixels.size()) return {-1, -1, -1};
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

// Each bit of the number is a block 8 pixels wide, the lowest bit leftmost. ffmpeg shrinks every
// frame to that layout in grey, one byte per pixel, so frames follow each other at fixed steps of
// kWidth * kHeight bytes.
std::vector<int> frame_numbers(const fs::path& file, const std::string& stream) {
    constexpr int kWidth = 8 * kNumberBits, kHeight = 16;
    auto out = platform::run_and_capture({(bin_dir() / "ffmpeg").string(), "-v", "error", "-nostdin", "-i",
                                          file.string(), "-map", stream, "-vf",
                                          "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) +
                                              ":flags=area",
                                          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!out || !out->status.success()) return {};
    std::vector<int> found;
    for (std::size_t at = 0; at + kWidth * kHeight <= out->out.size(); at += kWidth * kHeight) {
        // Samples come from the middle row and, with the + 4 below, the middle of each block, away
        // from edges blurred by scaling. Bright blocks 0 and 2 give 1 + 4 = 5.
        const auto* row = reinterpret_cast<const unsigned char*>(out->out.data() + at + kWidth * (kHeight / 2));
        int n = 0;
        for (int bit = 0; bit < kNumberBits; ++bit) {
            if (row[bit * 8 + 4] > 128) n |= 1 << bit;
        }
        found.push_back(n);
    }
    return found;
}

// numbers(3, 6) gives 3, 4, 5; an `end` at or below `first` gives an empty list.
std::vector<int> numbers(int first, int end) {
    std::vector<int> all;
    for (int n = first; n < end; ++n) all.push_back(n);
    return all;
}

RgbImage player_frame(const fs::path& file) {
    const PictureFacts facts = probe_picture(file);
    RgbImage image;
    // ffmpeg turns the frame upright while decoding, so the raw output has swapped sides for a
    // quarter turn: -90 and 270 both leave 90 here, 180 leaves 0.
    const bool sideways = std::abs(facts.rotation) % 180 == 90;
    image.width = sideways ? facts.height : facts.width;
    image.height = sideways ? facts.width : facts.height;
    // An untagged range is read as limited.
    const std::string range = facts.range == "pc" ? "pc" : "tv";
    auto out = platform::run_and_capture(
        {(bin_dir() / "ffmpeg").string(), "-v", "error", "-nostdin", "-i", file.string(), "-frames:v", "1", "-vf",
         "scale=in_color_matrix=" + swscale_matrix(facts.matrix, facts.height) + ":in_range=" + range +
             ":flags=accurate_rnd+full_chroma_int,format=rgb24",
         "-f", "rawvideo", "-"});
    // Raw video carries no size of its own, so the byte count is the check that width and height
    // are right; a failed probe ends here as well.
    if (!out || !out->status.success() || out->out.size() != image.width * image.height * 3) return {};
    image.pixels.assign(out->out.begin(), out->out.end());
    return image;
}

// Averages the positions of all near-white pixels. Adding 0.5 uses pixel centres: columns 0 to 79
// average 40, and 40 / 320 = 0.125.
std::pair<double, double> marker_centre(const RgbImage& image) {
    double sum_x = 0, sum_y = 0, count = 0;
    for (std::uint64_t y = 0; y < image.height; ++y) {
        for (std::uint64_t x = 0; x < image.width; ++x) {
            const auto p = image.at(x, y);
            // The red patch (192, 48, 32) passes on its first channel only, so all three are
            // tested.
            if (p[0] >= 170 && p[1] >= 170 && p[2] >= 170) {
                sum_x += static_cast<double>(x) + 0.5;
                sum_y += static_cast<double>(y) + 0.5;
                ++count;
            }
        }
    }
    // Avoids dividing by zero, and -1 is far outside the tolerance of every position check.
    if (count == 0) return {-1, -1};
    return {sum_x / count / static_cast<double>(image.width), sum_y / count / static_cast<double>(image.height)};
}

void expect_upscaled_picture(const PictureCase& c, const fs::path& source, const fs::path& output,
                             std::uint64_t scale) {
    SCOPED_TRACE(c.name);
    const PictureFacts facts = probe_picture(output);
    EXPECT_EQ(facts.width, scale * c.width);
    EXPECT_EQ(facts.height, scale * c.height);
    EXPECT_EQ(facts.rotation, 0);
    EXPECT_EQ(facts.sar, c.sar);
    EXPECT_EQ(facts.matrix, c.matrix);
    EXPECT_EQ(facts.primaries, c.primaries);
    EXPECT_EQ(facts.transfer, c.transfer);
    EXPECT_EQ(facts.range, c.range);

    const RgbImage shown = player_frame(output);
    ASSERT_FALSE(shown.pixels.empty());
    // The middle is patch in every rotation, because the marker covers only a quarter of each side
    // from one corner.
    const auto patch = shown.at(shown.width / 2, shown.height / 2);
    const auto [x, y] = marker_centre(shown);
    // An HDR source is not decoded for comparison, since player_frame does no tone-mapping. Fixed
    // limits around the red are used instead, and the marker is expected at 1/8 because this clip
    // is not rotated.
    if (c.hdr) {
        // Read as SDR without tone-mapping the source's red would show about (122, 82, 58).
        EXPECT_NEAR(x, 0.125, 0.03);
        EXPECT_NEAR(y, 0.125, 0.03);
        EXPECT_GE(patch[0], 165);
        EXPECT_LE(patch[1], 75);
        EXPECT_LE(patch[2], 55);
        return;
    }
    const RgbImage original = player_frame(source);
    ASSERT_FALSE(original.pixels.empty());
    const auto [source_x, source_y] = marker_centre(original);
    EXPECT_NEAR(x, source_x, 0.03);
    EXPECT_NEAR(y, source_y, 0.03);
    const auto expected = original.at(original.width / 2, original.height / 2);
    for (int i = 0; i < 3; ++i) {
        // First the source itself must show the drawn colour; the shift picks 0xC0, 0x30, 0x20
        // (192, 48, 32) for i = 0, 1, 2. Only then is the output held to the source.
        EXPECT_NEAR(expected[static_cast<std::size_t>(i)], (0xC03020 >> (16 - 8 * i)) & 0xFF, 4) << "channel " << i;
        EXPECT_NEAR(patch[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 2) << "channel " << i;
    }
}

}  // namespace qrv::test

#pragma once
// Sources shaped like real-world files (rotated phone clips, anamorphic pixels, colour tags, HDR)
// and the checks that read an output the way a player shows it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace qrv::test {

// One generated source and what an x2 upscale of it must look like. Every source is a 0xC03020
// patch with a white marker box in the stored picture's top-left corner.
struct PictureCase {
    std::string name;
    ClipSpec clip;
    std::uint64_t width = 0;  // upright size of the source
    std::uint64_t height = 0;
    std::string sar = "1:1";  // of the output
    // Output colour tags as ffprobe names them ("unknown" when untagged).
    std::string matrix = "unknown", primaries = "unknown", transfer = "unknown", range = "unknown";
    bool hdr = false;  // the patch is compared with 0xC03020 loosely instead of with the source
};

[[nodiscard]] std::vector<PictureCase> picture_cases();

// What ffprobe says of the first video stream; width and height as stored, rotation in degrees,
// an unspecified sample aspect ratio as "1:1".
struct PictureFacts {
    std::uint64_t width = 0, height = 0;
    std::string sar, matrix, primaries, transfer, range;
    int rotation = 0;
};
[[nodiscard]] PictureFacts probe_picture(const std::filesystem::path& file);

struct RgbImage {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    [[nodiscard]] std::array<int, 3> at(std::uint64_t x, std::uint64_t y) const;
};

// The first frame as a player shows it: upright, read with the tagged matrix and range, untagged
// as BT.601 under 720 stored lines and BT.709 from 720 up. Empty on failure.
[[nodiscard]] RgbImage player_frame(const std::filesystem::path& file);

// Centre of the white marker as fractions of the width and height; (-1, -1) when there is none.
[[nodiscard]] std::pair<double, double> marker_centre(const RgbImage& image);

// The number each frame of the video stream `stream` ("0:v:0") of `file` shows (numbered_source),
// every stored frame once, in order; scaled back to the numbered size first. Empty on failure.
[[nodiscard]] std::vector<int> frame_numbers(const std::filesystem::path& file, const std::string& stream = "0:v:0");
// The numbers first .. end - 1.
[[nodiscard]] std::vector<int> numbers(int first, int end);

// Checks an upscale by `scale` of the case's source with an identity-like model: upright size,
// no rotation flag, the marker where a player shows it on the source, pixel shape, colour tags, and
// the patch read back within 2 per channel (an HDR source: a plain SDR red, not washed out).
void expect_upscaled_picture(const PictureCase& c, const std::filesystem::path& source,
                             const std::filesystem::path& output, std::uint64_t scale);

}  // namespace qrv::test

#pragma once
// Media clips and ONNX models made at test time, never downloaded. Each is built once per build
// tree and reused (cached under the build folder's test-fixtures/).

#include <filesystem>
#include <string>
#include <vector>

namespace qrv::test {

struct ClipSpec {
    int width = 64;
    int height = 48;
    int frames = 10;
    std::string rate = "10";       // frame rate as ffmpeg takes it ("30000/1001")
    bool audio = false;            // a sine tone alongside
    std::string audio_codec = "aac";
    bool faststart = false;        // the index (moov) at the front of an mp4
    std::string container = "mp4";
    std::string codec = "libx264";
    std::string source = "testsrc2";  // lavfi video source
    std::string filter;               // lavfi filters appended to the source ("drawbox=...")
    std::string pix_fmt = "yuv420p";
    std::vector<std::string> output_args;  // more encoder options (colour tags, "-x265-params" ...)
    int rotate = 0;                        // display rotation in degrees, written by a second pass
};

// A clip generated with ffmpeg's lavfi sources. Aborts the test run when ffmpeg fails.
[[nodiscard]] std::filesystem::path make_clip(const ClipSpec& spec = {});

// A file ffmpeg makes from `args` (its inputs and options, without "-y" and the output), named
// `name` (extension included) with a digest of the arguments. Aborts the test run when ffmpeg fails.
[[nodiscard]] std::filesystem::path make_media(const std::string& name, const std::vector<std::string>& args);

// 2 s at 25 fps with sound, and two video tracks, the smaller first (a dual camera): 160x90
// testsrc2 as stream 0, 320x180 testsrc as stream 1. Both flagged default, or with
// `second_shown` only the second (a player shows that one), in a `container` file.
[[nodiscard]] std::filesystem::path make_dual_camera_clip(bool second_shown = false,
                                                          const std::string& container = "mp4");

// 1 s of 64x48 at 10 fps with two sound tracks: AAC, then `second_codec`, in a `container` file.
[[nodiscard]] std::filesystem::path make_two_sound_tracks_clip(const std::string& container,
                                                               const std::string& second_codec);

// Frames that show their own number: bit b of it is the b-th of kNumberBits bars, 8 pixels wide
// and 16 high, white for 1 and black for 0 (picture_checks.h frame_numbers reads them back).
inline constexpr int kNumberBits = 12;
// The lavfi video source of such frames at `rate` ("30000/1001").
[[nodiscard]] std::string numbered_source(const std::string& rate);

// A stand-in model built by tools/make_test_models.py (python3-onnx), e.g. "upscale_nearest_x2".
[[nodiscard]] std::filesystem::path make_test_model(const std::string& name);

// Folder of fixtures (created on demand).
[[nodiscard]] std::filesystem::path fixture_dir();

// The program folder of the build: ffmpeg, ffprobe and runtime/ live there.
[[nodiscard]] std::filesystem::path bin_dir();

}  // namespace qrv::test

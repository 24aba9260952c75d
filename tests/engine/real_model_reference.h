#pragma once
// Reference figures of the real upscaling models that tools/fetch-real-models converts into
// ~/.cache/qorvin/models/ (Real-ESRGAN "animevideov3" x2 and x4, "x4plus-anime"). They come from
// tools/real_model_reference.py, which runs the network straight from the ncnn weight files in float64
// numpy, without ONNX or ONNX Runtime. The converted models reproduce them in ONNX Runtime within 2e-6
// per value (x4plus-anime: 6e-6) and 2e-3 on the sums; tests allow kValueTolerance per value and
// kSumTolerance on the sums.
// Tests using them skip when the model files are absent (they are fetched, never committed).

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qrv::test::real_model {

inline constexpr int kInputSide = 32;
inline constexpr float kValueTolerance = 1e-4f;
inline constexpr double kSumTolerance = 1e-2;

// Planar RGB input [1, 3, 32, 32]: value(c, y, x) = ((7x + 13y + 29c) mod 64) / 63, computed in float.
inline std::vector<float> reference_input() {
    std::vector<float> values;
    values.reserve(3 * kInputSide * kInputSide);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kInputSide; ++y)
            for (int x = 0; x < kInputSide; ++x)
                values.push_back(static_cast<float>((7 * x + 13 * y + 29 * c) % 64) / 63.0f);
    return values;
}

// One value of the planar output [1, 3, 32s, 32s].
struct Sample {
    int channel;
    int y;
    int x;
    float value;
};

struct Reference {
    const char* model_file;  // file name in the models folder
    int scale;
    double sum;              // of all 3 * (32s)^2 output values
    double sum_of_squares;
    std::array<Sample, 8> samples;  // corners (border handling), middle, near-edge points
};

inline constexpr Reference kAnimeVideoX2{
    "realesr-animevideov3-x2.onnx",
    2, 6286.9720, 4433.2896,
    {{{0, 0, 0, 0.160484f}, {1, 0, 63, 0.663870f}, {2, 63, 0, 0.138413f}, {0, 63, 63, 0.536109f},
      {1, 32, 33, 0.599717f}, {2, 1, 2, 0.224994f}, {0, 21, 62, 0.415905f}, {1, 62, 16, 0.459887f}}}};

inline constexpr Reference kAnimeVideoX4{
    "realesr-animevideov3-x4.onnx",
    4, 25147.8879, 17846.5070,
    {{{0, 0, 0, 0.256761f}, {1, 0, 127, 0.691085f}, {2, 127, 0, 0.212444f}, {0, 127, 127, 0.648784f},
      {1, 64, 65, 0.350434f}, {2, 1, 2, 0.643706f}, {0, 42, 126, 0.464893f}, {1, 126, 32, 0.501037f}}}};

inline constexpr Reference kX4PlusAnime{
    "realesrgan-x4plus-anime.onnx",
    4, 23478.7874, 14163.7702,
    {{{0, 0, 0, 0.463084f}, {1, 0, 127, 0.618744f}, {2, 127, 0, 0.600718f}, {0, 127, 127, 0.611098f},
      {1, 64, 65, 0.300331f}, {2, 1, 2, 0.496314f}, {0, 42, 126, 0.340438f}, {1, 126, 32, 0.116713f}}}};

// The folder tools/fetch-real-models writes to: $XDG_CACHE_HOME/qorvin/models or ~/.cache/qorvin/models.
inline std::filesystem::path models_folder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0')
        return std::filesystem::path(cache) / "qorvin" / "models";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".cache" / "qorvin" / "models";
}

}  // namespace qrv::test::real_model

/*
 * Answers questions about models and videos: which file a catalogue name resolves to, what a video
 * contains, whether a model file runs, and what the catalogue holds. The catalogue commands begin
 * with cli_app_dirs, while the other two work on the path they are given. Results are printed as
 * they become known, so a late failure can follow lines already shown. Missing arguments end
 * cmd_info and cmd_test_model with the value 1, whereas real failures are returned as errors for
 * cli_entry to print.
 */
#include "cli/commands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "catalog/catalog_fetch.h"
#include "catalog/model_resolution.h"
#include "base/numbers.h"
#include "cli/cli.h"
#include "cli/options.h"
#include "jobs/content_probe.h"
#include "engine/model_test_run.h"
#include "media/video_probe.h"

namespace qrv::cli {
namespace {

// The word after the first `flag`, or nothing.
const std::string* value_after(const std::vector<std::string>& words, const std::string& flag) {
    // The search ends at the first match, so a flag that is the last word gives null and the
    // caller shows its usage line. Other words are ignored. The pointer refers into the vector and
    // is valid only while that is unchanged.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == flag) return i + 1 < words.size() ? &words[i + 1] : nullptr;
    }
    return nullptr;
}

std::string pad(const std::string& text, std::size_t width) {
    // Pads by characters as written, counting UTF-8 code points.
    std::size_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts as
    // one character.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    // Longer text is returned whole. The test also keeps the unsigned subtraction from wrapping.
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

}  // namespace

Status cmd_download(const std::vector<std::string>& words) {
    std::string id;
    std::uint64_t scale = 2;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Every option accepted here takes a value, so each pass consumes two words. When an
        // option is repeated, the last value wins.
        if (word != "-m" && word != "--model" && word != "--scale") {
            return make_error(ErrorCode::Invalid, "unknown option: " + word);
        }
        if (i + 1 >= words.size()) return make_error(ErrorCode::Invalid, "missing value for " + word);
        const std::string& value = words[++i];
        if (word == "--scale") {
            auto n = parse_u64(value);
            if (!n) return n.error();
            scale = *n;
        } else {
            id = value;
        }
    }
    if (id.empty()) return make_error(ErrorCode::Invalid, "usage: qrv download -m <model-name> [--scale N]");
    const CliDirs dirs = cli_app_dirs();
    auto resolved = catalog::resolve_model(dirs.app_data, dirs.models, id, scale);
    if (!resolved) return resolved.error();
    // Shows the scale of the resolved entry, not the number typed.
    print("ready: " + resolved->path.string() + "\n  tile: " + std::to_string(resolved->tile) +
          "  scale: " + std::to_string(resolved->scale) + "  arch: " + resolved->arch + "\n");
    return {};
}

Result<int> cmd_info(const std::vector<std::string>& words) {
    const std::string* video = value_after(words, "-i");
    if (!video) {
        print("usage: qrv info -i <video>\n");
        return 1;
    }
    auto source = media::SourceFile::open(*video);
    if (!source) return source.error();
    auto probe = media::run_ffprobe(*source);
    if (!probe) return probe.error();
    print(std::to_string(probe->width) + "x" + std::to_string(probe->height) + " @ " + probe->r_frame_rate +
          " fps, " + format_fixed(probe->duration, 1) + "s, ~" + std::to_string(probe->frames) + " frames\n");
    // A failed classification is not fatal: the reason is printed in place of the class and the
    // status stays 0.
    auto content = jobs::classify_content(*source, std::nullopt);
    if (content) print("content: " + std::string(jobs::content_class_name(*content)) + "\n");
    else print("content: unknown (" + content.error().message + ")\n");
    return 0;
}

Result<int> cmd_test_model(const std::vector<std::string>& words) {
    const std::string* path = value_after(words, "--model");
    if (!path) {
        print("usage: qrv test-model --model <path.onnx>\n");
        return 1;
    }
    auto model = engine::PlainModel::open(*path);
    if (!model) return model.error();
    print("model loaded: " + *path + "\n");
    for (const auto& input : model->inputs()) print("  input:  " + input.name + " " + input.type + "\n");
    for (const auto& output : model->outputs()) print("  output: " + output.name + " " + output.type + "\n");

    // The input of a recurrent model of scale 2: 12 channels of frames at 0.5, 6 of zeros.
    constexpr std::size_t kSide = 288, kChannels = 18;
    // Channels are interleaved, so value c of pixel p sits at p * 18 + c, and pixel 1 starts at
    // element 18. The whole tensor has 288 * 288 * 18 = 1492992 floats, which must match the shape
    // passed to run_first.
    std::vector<float> tensor(kSide * kSide * kChannels);
    for (std::size_t p = 0; p < kSide * kSide; ++p) {
        for (std::size_t c = 0; c < kChannels; ++c) tensor[p * kChannels + c] = c < 12 ? 0.5f : 0.0f;
    }
    // Started after the model is open and the tensor filled, so the time covers the inference call
    // alone.
    const auto start = std::chrono::steady_clock::now();
    auto output = model->run_first(tensor, {1, 288, 288, 18});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!output) return output.error();

    // Starting from the opposite infinities lets the first ordinary value replace both limits.
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    float sum = 0.0f;
    for (float v : output->values) {
        // NaN is kept out of the range but still enters the sum. One bad output value therefore
        // shows as a NaN mean, while the range describes the remaining values.
        if (!std::isnan(v)) {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        sum += v;
    }
    const float mean = sum / static_cast<float>(output->values.size());
    std::string shape = "[";
    for (std::size_t d = 0; d < output->shape.size(); ++d) shape += (d ? ", " : "") + std::to_string(output->shape[d]);
    shape += "]";
    print("\ninference done in " + format_fixed(seconds, 3) + "s\n  output shape: " + shape + "\n  range: " +
          format_fixed(lowest, 4) + " to " + format_fixed(highest, 4) + ", mean: " + format_fixed(mean, 4) + "\n");
    return 0;
}

void cmd_models() {
    const CliDirs dirs = cli_app_dirs();
    const auto models = catalog::load_catalog(dirs.app_data, dirs.models);
    if (models.empty()) print("no catalogue yet: open the app once (it downloads the manifest)\n");
    for (const auto& model : models) {
        std::string scales = "[";
        bool first = true;
        // Builds a quoted list of the file keys; keys 2 and 4 would appear as ["2", "4"].
        for (const auto& [key, file] : model.files) {
            scales += (first ? "\"" : ", \"") + key + "\"";
            first = false;
        }
        scales += "]";
        // A name wider than its column is printed in full and pushes the rest of the line to the
        // right.
        print("  " + pad(model.id, 12) + " " + pad(model.name, 20) + " scales=" + scales + " " +
              (model.installed ? "installed" : "") + "\n");
    }
}

}  // namespace qrv::cli

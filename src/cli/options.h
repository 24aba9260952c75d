#pragma once
// The upscale command's options and the parser shared by the command-line commands.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qrv::cli {

// Execution provider request codes: 0 CoreML, 2 automatic (DirectML then CPU; CUDA then CPU where
// the runtime has no DirectML), 3 CUDA, 4 CPU.
using ProviderCode = std::uint8_t;

struct UpscaleOptions {
    std::optional<std::uint64_t> tile_w;
    std::optional<std::uint64_t> tile_h;
    std::optional<std::uint64_t> max_area;
    std::string model_path;
    std::string input;
    std::string output;
    std::string codec = "h264";
    std::optional<std::string> model_id;
    std::uint64_t scale = 2;
    std::uint64_t overlap = 16;
    std::uint64_t div = 1;
    std::uint64_t max_frames = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t quality = 80;
    bool fgnet = false;
    ProviderCode ep = 2;
};

struct ParsedUpscale {
    UpscaleOptions options;
    std::optional<std::string> catalogue_id;  // -m / --model-name, resolved afterwards
    bool help = false;                        // "-h" or "--help" in an option's place: words after it unread
};

// Reads the upscale command's words left to right. Errors: "unknown option: {}",
// "unknown ep: {}", "--quality must be 1-100", "missing value for {}", and the number
// parser's texts.
[[nodiscard]] Result<ParsedUpscale> parse_upscale_options(const std::vector<std::string>& words);

// Unsigned decimal with an optional leading "+": "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
[[nodiscard]] Result<std::uint64_t> parse_u64(std::string_view text);
[[nodiscard]] Result<std::uint32_t> parse_u32(std::string_view text);

// --ep names: "auto"/"directml"/"dml" 2, "coreml" 0, "cuda" 3, "cpu" 4; nothing otherwise.
[[nodiscard]] std::optional<ProviderCode> provider_code(std::string_view name);

}  // namespace qrv::cli

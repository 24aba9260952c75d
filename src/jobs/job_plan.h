#pragma once
// The numbers an upscale job fixes before its frame loop: frame rate, frame counts, output rate,
// the output timeline and the encoder's rate text. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/interpolation_plan.h"

namespace qrv::jobs {

// "num/den" -> num / den; 30 without a "/"; a part that does not parse counts as 30 (num) or
// 1 (den). May give 0, infinity or NaN (e.g. "0/0"): callers check `is_usable_rate`.
[[nodiscard]] double parse_frame_rate(std::string_view text);
[[nodiscard]] bool is_usable_rate(double fps) noexcept;

struct OutputRate {
    double out_rate = 0;
    double ratio = 1;         // source frames per output frame
    bool slow_motion = false;
};
// `interpolation` absent: the source rate. Present: target (or the source rate) times the
// slow-motion factor when that is 2 or more.
[[nodiscard]] OutputRate output_rate(double fps, const std::optional<engine::InterpolationOptions>& interpolation);

// The most output frames one source frame may stand for. Slow motion 32x at a 240 fps target
// makes 320 of a 24 fps source; a file that claims a tiny frame rate would plan billions.
inline constexpr double kMaxOutputFramesPerSourceFrame = 1024;

// Fails with "Unsupported output frame rate" for a ratio that is not positive and finite, and with
// "The output frame rate ({out} fps) is {n} times the source's ({fps} fps): at most 1024 output
// frames per source frame" when interpolation would plan more than that.
[[nodiscard]] Status check_output_rate(const OutputRate& rate, double fps);

// ceil((source_frames - 1e-6) / ratio), saturated.
[[nodiscard]] std::uint64_t expected_output_frames(std::uint64_t source_frames, double ratio);

// The target rate in shortest decimal form when one is set, else the probe's text unchanged.
[[nodiscard]] std::string encoder_rate_text(const std::optional<engine::InterpolationOptions>& interpolation,
                                            std::string_view probe_rate_text);

// Quality preset -> encoder level: "medium" 70, "low" 60, anything else 80.
[[nodiscard]] std::uint32_t quality_level(std::string_view preset);

// Progress is reported after output frames 1, 5, 10, 15, ...
[[nodiscard]] constexpr bool is_progress_frame(std::uint64_t n) noexcept { return n == 1 || (n > 0 && n % 5 == 0); }

}  // namespace qrv::jobs

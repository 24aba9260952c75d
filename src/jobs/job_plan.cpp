/*
 * Turns a source's frame rate and the interpolation options into the figures a job plans with. The
 * fps from parse_frame_rate feeds output_rate, and the resulting ratio needs to pass
 * check_output_rate before expected_output_frames divides by it. Nothing is kept between calls.
 */
#include "jobs/job_plan.h"

#include <charconv>
#include <cmath>

#include "base/numbers.h"

namespace qrv::jobs {
namespace {

// A number in its shortest decimal form ("23.976", "0.001").
std::string shortest(double value) {
    char buffer[64];
    // to_chars writes no terminating NUL, so the string is built from the returned end pointer.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : format_fixed(value, 3);
}

}  // namespace

double parse_frame_rate(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return 30.0;
    const double numerator = parse_float(text.substr(0, slash)).value_or(30.0);
    const double denominator = parse_float(text.substr(slash + 1)).value_or(1.0);
    return numerator / denominator;
}

bool is_usable_rate(double fps) noexcept { return std::isfinite(fps) && fps > 0; }

OutputRate output_rate(double fps, const std::optional<engine::InterpolationOptions>& interpolation) {
    OutputRate rate;
    if (!interpolation) {
        rate.out_rate = fps;
    } else {
        const double target = interpolation->target_rate.value_or(fps);
        const double factor = interpolation->slow_motion >= 2 ? static_cast<double>(interpolation->slow_motion) : 1.0;
        rate.out_rate = factor * target;
        rate.slow_motion = interpolation->slow_motion >= 2;
    }
    // 24 fps with factor 2 and no target gives out_rate 48 and ratio 0.5. An fps of 0 or infinity
    // without interpolation gives NaN here, which check_output_rate rejects.
    rate.ratio = fps / rate.out_rate;
    return rate;
}

Status check_output_rate(const OutputRate& rate, double fps) {
    if (!is_usable_rate(rate.ratio)) return make_error(ErrorCode::Invalid, "Unsupported output frame rate");
    if (rate.ratio * kMaxOutputFramesPerSourceFrame >= 1.0) return {};
    return make_error(ErrorCode::Invalid, "The output frame rate (" + shortest(rate.out_rate) + " fps) is " +
                                              format_fixed(1.0 / rate.ratio, 0) + " times the source's (" +
                                              shortest(fps) + " fps): at most " +
                                              format_fixed(kMaxOutputFramesPerSourceFrame, 0) +
                                              " output frames per source frame");
}

std::uint64_t expected_output_frames(std::uint64_t source_frames, double ratio) {
    // The small subtraction absorbs rounding: 10 frames at ratio 0.4 give 24.9999975, so 25, where
    // a quotient a hair above 25 would become 26.
    return saturating_u64(std::ceil((static_cast<double>(source_frames) - 1e-6) / ratio));
}

std::string encoder_rate_text(const std::optional<engine::InterpolationOptions>& interpolation,
                              std::string_view probe_rate_text) {
    // The slow-motion factor is left out on purpose of the text: target 60 with factor 2 has
    // out_rate 120 but yields "60".
    if (interpolation && interpolation->target_rate) return shortest(*interpolation->target_rate);
    return std::string(probe_rate_text);
}

std::uint32_t quality_level(std::string_view preset) {
    if (preset == "medium") return 70;
    if (preset == "low") return 60;
    return 80;
}

}  // namespace qrv::jobs

/*
 * Turns a job's interpolation settings into typed options and does the size and time arithmetic
 * around the model. The functions share no state, so each result depends on the arguments alone.
 * padded_model_size takes its divisor from flow_scale, so code that reduces frames must use the
 * scale of the same pixel count. Unusable settings become none or a default, and an unusable ratio
 * gives an empty list.
 */
#include "engine/interpolation_plan.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qrv::engine {
namespace {

// One leading "+" is stripped because from_chars does not accept it, and the number must fill the
// whole text: "+29.97" gives 29.97, "30fps" gives none.
std::optional<double> parse_decimal(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps value within 32 bits, so the next multiplication by 10
        // cannot overflow 64.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint64_t pad64(std::uint64_t side) {
    const std::uint64_t blocks = (side + 63) / 64;
    return 64 * (blocks == 0 ? 1 : blocks);
}

}  // namespace

std::optional<InterpolationOptions> parse_interpolation(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto on = value.find("on");
    if (on == value.end() || !on->is_boolean() || !on->get<bool>()) return std::nullopt;
    InterpolationOptions options;
    if (const auto rate = value.find("frameRate"); rate != value.end() && rate->is_string()) {
        options.target_rate = parse_decimal(rate->get<std::string>());
    }
    if (const auto slow = value.find("slowMotion"); slow != value.end() && slow->is_string()) {
        options.slow_motion = parse_u32(slow->get<std::string>()).value_or(1);
    }
    return options;
}

std::uint32_t flow_scale(std::uint64_t pixel_count) {
    if (pixel_count <= 518'399) return 1;
    if (pixel_count < 3'686'400) return 2;
    return 4;
}

PaddedSize padded_model_size(std::uint64_t width, std::uint64_t height, bool flow_path) {
    if (!flow_path) return {pad64(width), pad64(height)};
    // 1920 x 1080 has scale 2, so 960 x 540 is padded to 960 x 576.
    const std::uint64_t d = flow_scale(width * height);
    return {pad64((width + d - 1) / d), pad64((height + d - 1) / d)};
}

std::vector<float> interval_time_steps(std::uint64_t interval, double ratio) {
    std::vector<float> steps;
    if (!(ratio > 0.0) || !std::isfinite(ratio)) return steps;
    const auto i = static_cast<double>(interval);
    // The tolerance shifts both ends of the interval alike, so a frame rounded to just below i is
    // counted once, at t = 0. Interval 1 with ratio 0.4 starts at n = 3 and gives 0.2 and 0.6.
    const double first = std::ceil((i - 1e-6) / ratio);
    // Saturating conversion: negative gives 0.
    std::uint64_t n = 0;
    if (first >= 18446744073709551615.0) n = std::numeric_limits<std::uint64_t>::max();
    else if (first > 0) n = static_cast<std::uint64_t>(first);
    for (; static_cast<double>(n) * ratio < i + 1 - 1e-6; ++n) {
        double t = static_cast<double>(n) * ratio - i;
        if (std::abs(t) < 1e-6) t = 0;
        steps.push_back(static_cast<float>(t));
        // A further increment would wrap n to 0.
        if (n == std::numeric_limits<std::uint64_t>::max()) break;
    }
    return steps;
}

}  // namespace qrv::engine

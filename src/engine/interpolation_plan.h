#pragma once
// Interpolation settings of a job and the arithmetic around the interpolation model: flow scale,
// padded model sizes and where in-between frames fall. Pure and thread-safe.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/json.h"

namespace qrv::engine {

// A job's interpolation settings; interpolation off is the absence of the record.
struct InterpolationOptions {
    std::optional<double> target_rate;  // none: the source rate. Not checked for being positive or
                                        // finite: the job must check the ratio it derives.
    std::uint32_t slow_motion = 1;      // values below 2 mean no slow motion
};

// The fx object's "interpolation" value (null when absent): none unless "on" is the boolean true.
// "frameRate" counts only as a string holding a decimal number; "slowMotion" only as a string
// holding an unsigned 32-bit integer (optional "+"), else 1.
[[nodiscard]] std::optional<InterpolationOptions> parse_interpolation(const Json& value);

// Reduction of the frames the flow model sees: 1 below 960 x 540 pixels, 2 below 2560 x 1440, else 4.
[[nodiscard]] std::uint32_t flow_scale(std::uint64_t pixel_count);

struct PaddedSize {
    std::uint64_t width = 64;
    std::uint64_t height = 64;
};
// Model input size: each side (divided by the flow scale, rounded up, on the flow path) rounded up
// to a multiple of 64, at least 64.
[[nodiscard]] PaddedSize padded_model_size(std::uint64_t width, std::uint64_t height, bool flow_path);

// Positions t of the output frames in the source interval [i, i + 1) when output frame n lies at
// n x ratio on the source timeline (ratio = source frames per output frame, positive and finite).
// t = 0 means "the source frame i itself". Empty for a ratio that is not positive and finite.
[[nodiscard]] std::vector<float> interval_time_steps(std::uint64_t interval, double ratio);

}  // namespace qrv::engine

#pragma once
// The interface's "fx" settings of an upscale, read once from JSON into a typed record. Values of
// the wrong type count as absent, so a partial or older object still gives a usable record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine/interpolation_plan.h"

namespace qrv::jobs {

struct Stabilization {
    bool on = false;
    std::string mode = "autocrop";
    std::uint32_t strength = 50;
    bool jitter = false;
};

struct FxSettings {
    bool enhancement_on = true;  // false only for "enhancement.on": false
    bool interlaced = false;     // "enhancement.videoType": "interlaced"
    bool deflicker = false;
    bool face_recovery = false;  // "enhancement.faceRecovery.on", only with enhancement on
    float face_strength = 0.5f;  // "enhancement.faceRecovery.strength" / 100
    std::optional<engine::InterpolationOptions> interpolation;
    Stabilization stabilization;
};

// Null or any non-object gives the defaults.
[[nodiscard]] FxSettings read_fx(const Json& fx);

// The interpolation a job takes: at most 32x slow motion, and a target rate above 0 and at most
// 240 fps (the page offers 8x and 120 fps). The output frames between two source frames are
// planned before the first of them is made, so a larger factor or rate plans gigabytes. Fails
// (Invalid) naming the key inside fx: "interpolation.slowMotion `64`, expected at most 32".
[[nodiscard]] Status check_fx_bounds(const FxSettings& fx);

// The decoder's filters, in order: deinterlace, deflicker, stabilization.
[[nodiscard]] std::vector<std::string> decoder_filters(const FxSettings& fx, std::uint64_t width,
                                                       std::uint64_t height);

}  // namespace qrv::jobs

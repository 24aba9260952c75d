/*
 * Turns the loosely typed settings object into a record, checks its interpolation values and
 * builds the decoder's filter list from it. Reading has no error result: unusable values fall back
 * to defaults, while a slow motion of 64 can come through as it is. The bounds check therefore has
 * to run on the record before its interpolation is used. The filter list depends only on the
 * record and the frame size.
 */
#include "jobs/fx_settings.h"

#include <charconv>
#include <cmath>
#include <string>

#include "media/ffmpeg_args.h"

namespace qrv::jobs {

namespace {

// The type is tested before the value is read, so the number 1 and the string "true" both count as
// off.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// A number as u32: integers as they are, fractions rounded half away from zero, clamped.
std::uint32_t clamp_u32(const Json& number) {
    // Must come before the signed test: is_number_integer also holds for unsigned numbers, so 50
    // would end up as 0.
    if (number.is_number_unsigned()) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(number.get<std::uint64_t>(), UINT32_MAX));
    }
    if (number.is_number_integer()) return 0;  // negative
    const double rounded = std::round(number.get<double>());
    // Written as a negation so that NaN gives 0 too.
    if (!(rounded > 0)) return 0;
    // The limit is tested before the cast, since converting a double outside the target's range is
    // undefined. 2.5 gives 3, 1e12 gives UINT32_MAX.
    return rounded >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(rounded);
}

}  // namespace

FxSettings read_fx(const Json& fx) {
    FxSettings s;
    const Json* enhancement_on = json_at(fx, {"enhancement", "on"});
    // The reverse of is_true: only a real boolean false switches it off.
    s.enhancement_on = !(enhancement_on && enhancement_on->is_boolean()) || enhancement_on->get<bool>();
    const Json* type = json_at(fx, {"enhancement", "videoType"});
    s.interlaced = type && type->is_string() && type->get<std::string>() == "interlaced";
    s.deflicker = is_true(json_at(fx, {"enhancement", "deflicker"}));
    if (s.enhancement_on && is_true(json_at(fx, {"enhancement", "faceRecovery", "on"}))) {
        s.face_recovery = true;
        const Json* strength = json_at(fx, {"enhancement", "faceRecovery", "strength"});
        // A strength of 80 becomes 0.8; a missing one gives 50 / 100, the record's own default.
        const double value = strength && strength->is_number() ? strength->get<double>() : 50.0;
        s.face_strength = static_cast<float>(value / 100.0);
    }
    const Json* interpolation = json_at(fx, {"interpolation"});
    s.interpolation = engine::parse_interpolation(interpolation ? *interpolation : Json(nullptr));
    s.stabilization.on = is_true(json_at(fx, {"stabilization", "on"}));
    if (const Json* mode = json_at(fx, {"stabilization", "mode"}); mode && mode->is_string()) {
        s.stabilization.mode = mode->get<std::string>();
    }
    if (const Json* strength = json_at(fx, {"stabilization", "strength"}); strength && strength->is_number()) {
        s.stabilization.strength = clamp_u32(*strength);
    }
    s.stabilization.jitter = is_true(json_at(fx, {"stabilization", "jitter"}));
    return s;
}

Status check_fx_bounds(const FxSettings& fx) {
    constexpr std::uint32_t kMaxSlowMotion = 32;
    constexpr double kMaxTargetRate = 240;
    if (!fx.interpolation) return {};
    if (fx.interpolation->slow_motion > kMaxSlowMotion) {
        return make_error(ErrorCode::Invalid, "interpolation.slowMotion `" +
                                                  std::to_string(fx.interpolation->slow_motion) +
                                                  "`, expected at most " + std::to_string(kMaxSlowMotion));
    }
    // The negated range also refuses NaN: 240 passes, 0 and 240.5 do not.
    if (const auto rate = fx.interpolation->target_rate; rate && !(*rate > 0 && *rate <= kMaxTargetRate)) {
        char text[64];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, *rate);
        // to_chars writes no terminating zero, so the text is cut at `end`.
        return make_error(ErrorCode::Invalid, "interpolation.frameRate `" +
                                                  std::string(text, ec == std::errc() ? end : text) +
                                                  "`, expected a rate above 0 and at most 240");
    }
    return {};
}

std::vector<std::string> decoder_filters(const FxSettings& fx, std::uint64_t width, std::uint64_t height) {
    std::vector<std::string> filters;
    // Deinterlacing comes first so that the later filters see whole frames; send_frame keeps one
    // output frame per input frame. enhancement_on has no say here.
    if (fx.interlaced) filters.emplace_back("bwdif=mode=send_frame:parity=auto:deint=all");
    if (fx.deflicker) filters.emplace_back("deflicker=mode=pm:size=5");
    if (fx.stabilization.on) {
        const auto stab = media::stabilization_filters(fx.stabilization.mode, fx.stabilization.strength,
                                                       fx.stabilization.jitter, width, height);
        filters.insert(filters.end(), stab.begin(), stab.end());
    }
    return filters;
}

}  // namespace qrv::jobs

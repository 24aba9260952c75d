/*
 * Filters telemetry events against a compile-time table. sanitize_props finds the event's row in
 * kSchema, then passes each property that the row lists through apply_kind, which checks its type
 * and turns it into an allowed word, a clamped number or a coarse label. A property that is not
 * listed or fails its check is dropped while the event itself goes on; an unknown event, or one
 * the interface may not send, is refused as a whole. The tables are constant and the known models
 * come from the caller, so calls share no changing state.
 */
#include "telemetry/schema.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "telemetry/utf8_text.h"

namespace qrv::telemetry {
namespace {

// Decides how a value is checked and what a bad one becomes. An unknown string turns into "other"
// for Enum and Model but loses the property for Token and Version. Res, Dur, Fps, Size and Frames
// take a raw number and give a label.
enum class PropKind { Enum, Bool, Int, Float, Model, Token, Res, Dur, Fps, Size, Frames, Version };

using Values = std::span<const std::string_view>;

// The values list is read only for Enum, and min and max only for Int and Float. The spans own
// nothing, so they must point at arrays of static lifetime, as the tables below do.
struct PropSpec {
    std::string_view key;
    PropKind kind;
    Values values{};
    double min = 0;
    double max = 0;
};

// With from_ui false, sanitize_props refuses the event when the call comes from the interface.
struct EventSpec {
    std::string_view name;
    bool from_ui;
    std::span<const PropSpec> specs;
};

// Entries in these lists must be lower case, because apply_kind lowers the input and then compares
// exactly. A word on no list is reported as "other", so a new code has to be added here to be seen
// under its own name.
constexpr std::string_view kErrorCodes[] = {
    "cancelled", "auth_signed_out", "auth_elsewhere", "network", "cooldown", "invalid_code",
    "server", "disk_full", "permission", "not_found", "model_missing", "model_load", "decode",
    "encode", "output_too_large", "crashed", "other"};
constexpr std::string_view kContainers[] = {"mp4", "mov", "mkv", "avi", "webm", "m4v", "wmv", "mpg",
                                            "mpeg", "ts", "mts", "m2ts", "mxf", "flv", "3gp"};
constexpr std::string_view kSourceCodecs[] = {"h264", "hevc", "prores", "vp9", "vp8", "av1",
                                              "mpeg4", "mpeg2video", "mjpeg", "dnxhd", "wmv3", "vc1"};
constexpr std::string_view kExportCodecs[] = {"h264", "h265", "prores", "ffv1", "vp9", "av1"};
constexpr std::string_view kLanguages[] = {"system", "en", "de", "ja", "zh", "ko", "es"};
constexpr std::string_view kDownloadSources[] = {"manager", "job"};
constexpr std::string_view kOutcomeKinds[] = {"export", "preview"};
constexpr std::string_view kResults[] = {"ok", "fail"};
constexpr std::string_view kScreens[] = {"activation", "models", "workspace", "empty"};
constexpr std::string_view kSteps[] = {"sign_in_shown", "models_prompt_shown", "models_prompt_skipped",
                                       "models_prompt_downloaded"};
constexpr std::string_view kMethods[] = {"email", "google"};
constexpr std::string_view kReasons[] = {"user", "revoked", "elsewhere"};
constexpr std::string_view kContent[] = {"graphic", "natural", "faces"};
constexpr std::string_view kModes[] = {"auto", "manual"};
constexpr std::string_view kActions[] = {"shown", "install", "snooze"};

constexpr PropSpec E(std::string_view key, Values values) { return {key, PropKind::Enum, values}; }
// Leaves the value list empty and the range at 0 to 0. It does not fit Int or Float, where the
// clamp would turn each number into 0, nor Enum, where each string would become "other".
constexpr PropSpec K(std::string_view key, PropKind kind) { return {key, kind}; }
constexpr PropSpec I(std::string_view key, double min, double max) { return {key, PropKind::Int, {}, min, max}; }
constexpr PropSpec F(std::string_view key, double min, double max) { return {key, PropKind::Float, {}, min, max}; }

constexpr PropSpec kAppOpened[] = {E("screen", kScreens)};
constexpr PropSpec kOnboarding[] = {E("step", kSteps)};
constexpr PropSpec kCodeSent[] = {E("result", kResults), E("error_code", kErrorCodes)};
constexpr PropSpec kSignIn[] = {E("method", kMethods), E("result", kResults), E("error_code", kErrorCodes)};
constexpr PropSpec kSignedOut[] = {E("reason", kReasons)};
constexpr PropSpec kDlStarted[] = {K("model", PropKind::Model), K("size_bucket", PropKind::Size),
                                   E("source", kDownloadSources)};
constexpr PropSpec kDlCompleted[] = {K("model", PropKind::Model), K("size_bucket", PropKind::Size),
                                     E("source", kDownloadSources), I("duration_s", 0, 86400)};
constexpr PropSpec kDlFailed[] = {K("model", PropKind::Model), E("source", kDownloadSources),
                                  E("error_code", kErrorCodes)};
constexpr PropSpec kImported[] = {K("res_class", PropKind::Res),      K("fps_bucket", PropKind::Fps),
                                  K("duration_bucket", PropKind::Dur), E("container", kContainers),
                                  E("codec", kSourceCodecs),           E("content", kContent)};
constexpr PropSpec kImportFailed[] = {E("container", kContainers), E("error_code", kErrorCodes)};
constexpr PropSpec kModelSelected[] = {K("model", PropKind::Model), E("mode", kModes)};
constexpr PropSpec kPreset[] = {K("preset", PropKind::Token)};
constexpr PropSpec kPreview[] = {K("model", PropKind::Model),     I("scale", 1, 8),
                                 K("out_class", PropKind::Res),   I("elapsed_s", 0, 86400),
                                 F("fps_achieved", 0, 1000),      F("min_per_video_min", 0, 100000)};
// Shared by the started and completed events, so a property added here is accepted by both.
// track_export_outcome passes the whole job record on for a completed export and relies on these
// keys being listed.
#define QRV_EXPORT_STARTED_PROPS                                                                 \
    K("model", PropKind::Model), I("scale", 1, 8), K("in_class", PropKind::Res),                 \
        K("out_class", PropKind::Res), E("codec", kExportCodecs), K("interpolation", PropKind::Bool), \
        K("face_recovery", PropKind::Bool), K("stabilization", PropKind::Bool),                  \
        K("duration_bucket", PropKind::Dur), K("fps_bucket", PropKind::Fps)
constexpr PropSpec kExportStarted[] = {QRV_EXPORT_STARTED_PROPS};
// Allows up to 604800 s, seven days, where a preview is capped at 86400 s, one day.
constexpr PropSpec kExportCompleted[] = {QRV_EXPORT_STARTED_PROPS, I("elapsed_s", 0, 604800),
                                         F("fps_achieved", 0, 1000), F("min_per_video_min", 0, 100000),
                                         K("frames_bucket", PropKind::Frames)};
#undef QRV_EXPORT_STARTED_PROPS
constexpr PropSpec kExportFailed[] = {E("kind", kOutcomeKinds), K("model", PropKind::Model),
                                      K("out_class", PropKind::Res), E("error_code", kErrorCodes)};
// Has no out_class, so sanitize_props drops that key from a cancelled run although it is copied
// for both failure events.
constexpr PropSpec kExportCancelled[] = {E("kind", kOutcomeKinds), K("model", PropKind::Model),
                                         I("progress_pct", 0, 100)};
constexpr PropSpec kLanguageChanged[] = {E("from", kLanguages), E("to", kLanguages)};
constexpr PropSpec kUpdatePrompt[] = {E("action", kActions), K("version", PropKind::Version)};

// Columns are the event name, whether the interface may send it, and its properties. Names must be
// unique: the lookup does not stop at a match, so a later duplicate would win.
constexpr EventSpec kSchema[] = {
    {"app_opened", true, kAppOpened},
    {"onboarding_step", true, kOnboarding},
    {"sign_in_code_sent", false, kCodeSent},
    {"sign_in", false, kSignIn},
    {"signed_out", false, kSignedOut},
    {"model_download_started", false, kDlStarted},
    {"model_download_completed", false, kDlCompleted},
    {"model_download_failed", false, kDlFailed},
    {"video_imported", true, kImported},
    {"import_failed", false, kImportFailed},
    {"model_selected", true, kModelSelected},
    {"preset_applied", true, kPreset},
    {"preview_rendered", false, kPreview},
    {"export_started", false, kExportStarted},
    {"export_completed", false, kExportCompleted},
    {"export_failed", false, kExportFailed},
    {"export_cancelled", false, kExportCancelled},
    {"language_changed", true, kLanguageChanged},
    {"update_prompt", true, kUpdatePrompt},
};

// Strips leading "v" letters and accepts two to four dotted groups of one to six digits: "v1.2.3"
// gives "1.2.3", while "7" and "1.2-beta" give nothing.
std::optional<std::string> version_value(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == 'v') ++start;
    std::string_view rest(text);
    rest.remove_prefix(start);
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = rest.find('.', pos);
        std::string_view part = rest.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // An empty group covers empty text, a leading or trailing dot and two dots in a row.
        if (part.empty() || part.size() > 6) return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        ++parts;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (parts < 2 || parts > 4) return std::nullopt;
    return std::string(rest);
}

// An empty result means that the property is dropped. The first switch settles the string and
// boolean kinds; the kinds left over are numeric and share the check after it.
std::optional<Json> apply_kind(const PropSpec& spec, const Json& value, const std::vector<std::string>& known_models) {
    switch (spec.kind) {
    case PropKind::Enum: {
        if (!value.is_string()) return std::nullopt;
        // "MP4" matches "mp4", and the lowered form is what gets reported.
        std::string lowered = ascii_lower(value.get<std::string>());
        for (auto allowed : spec.values)
            if (lowered == allowed) return Json(lowered);
        return Json("other");
    }
    case PropKind::Bool:
        if (!value.is_boolean()) return std::nullopt;
        return value;
    case PropKind::Model: {
        if (!value.is_string()) return std::nullopt;
        const auto& text = value.get_ref<const std::string&>();
        if (text == "auto") return Json("auto");
        // A model name passes only when it has the token shape and is in the caller's list, so a
        // name the program does not know is never reported itself. "auto" is accepted above
        // without being listed.
        if (is_model_token(text) && std::find(known_models.begin(), known_models.end(), text) != known_models.end())
            return Json(text);
        return Json("other");
    }
    case PropKind::Token: {
        if (!value.is_string()) return std::nullopt;
        const auto& text = value.get_ref<const std::string&>();
        // There is no list to compare with, only the shape, so a misfit is dropped and not turned
        // into "other".
        if (!is_model_token(text)) return std::nullopt;
        return Json(text);
    }
    case PropKind::Version: {
        if (!value.is_string()) return std::nullopt;
        auto v = version_value(value.get<std::string>());
        if (!v) return std::nullopt;
        return Json(*v);
    }
    default:
        break;
    }
    // Null, strings and booleans stop here, including the null that stands for a non-finite
    // outcome number.
    if (!value.is_number()) return std::nullopt;
    const double v = value.get<double>();
    switch (spec.kind) {
    case PropKind::Int: {
        // Rounds first and clamps second: a scale of 0.2 becomes 0 and then 1, and 1e300 is
        // brought into range before the integer cast.
        double r = std::clamp(std::round(v), spec.min, spec.max);
        return Json(static_cast<std::int64_t>(r));
    }
    case PropKind::Float: {
        double c = std::clamp(v, spec.min, spec.max);
        // Keeps two decimals: 23.976 becomes 2397.6, rounds to 2398 and gives 23.98.
        return Json(std::round(c * 100.0) / 100.0);
    }
    case PropKind::Res: return Json(res_label(v));
    case PropKind::Dur: return Json(dur_label(v));
    case PropKind::Fps: return Json(fps_label(v));
    case PropKind::Size: return Json(size_label(v));
    case PropKind::Frames: return Json(frames_label(v));
    default: return std::nullopt;
    }
}

}  // namespace

// Upper case, spaces, slashes, colons and non-ASCII bytes all fail, so neither a sentence nor a
// path with folders can pass as a token.
bool is_model_token(std::string_view text) {
    if (text.empty() || text.size() > 48) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<Json> sanitize_props(std::string_view name, const Json& props, bool from_ui,
                                   const std::vector<std::string>& known_models) {
    const EventSpec* event = nullptr;
    for (const auto& row : kSchema)
        if (row.name == name) event = &row;
    if (event == nullptr) return std::nullopt;
    if (from_ui && !event->from_ui) return std::nullopt;
    Json out = Json::object();
    // Properties that are not an object still let the event through with none; only an empty
    // optional means that the event is refused.
    if (!props.is_object()) return out;
    std::vector<std::string> keys;
    for (auto it = props.begin(); it != props.end(); ++it) keys.push_back(it.key());
    // Sorting before insertion gives the promised key order even if Json keeps insertion order.
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        const PropSpec* spec = nullptr;
        for (const auto& s : event->specs)
            if (s.key == key) spec = &s;
        // An unlisted key is skipped silently and the rest of the event is kept.
        if (spec == nullptr) continue;
        if (auto v = apply_kind(*spec, props.at(key), known_models)) out[key] = std::move(*v);
    }
    return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::u32string chars = decode_utf8(text);
    if (chars.size() <= n) return std::string(text);
    if (n == 0) return "\u2026";
    // Counts decoded characters, not bytes, so a multi-byte character is never split. One place is
    // left for the ellipsis: "abcdef" with n = 4 gives "abc" plus U+2026.
    chars.resize(n - 1);
    chars.push_back(U'\u2026');
    return encode_utf8(chars);
}

std::string res_label(double v) {
    std::int64_t n;
    // Casting a double outside the 64-bit range is undefined, so both ends are pinned first: 1e30
    // becomes the maximum and is labelled "8k".
    if (v >= 9.2233720368547758e18) n = std::numeric_limits<std::int64_t>::max();
    else if (v <= -9.2233720368547758e18) n = std::numeric_limits<std::int64_t>::min();
    else n = static_cast<std::int64_t>(std::trunc(v));
    // The fraction was cut toward zero, so 0.9 counts as 0 and gives "other". The limits lie
    // between the usual sizes, so an odd 1072 still gives "1080p" and 2160 gives "4k".
    if (n <= 0) return "other";
    if (n < 700) return "sd";
    if (n < 900) return "720p";
    if (n < 1300) return "1080p";
    if (n < 1800) return "1440p";
    if (n < 3600) return "4k";
    return "8k";
}

// Each upper limit belongs to the next label: exactly 30 gives "30s-2m". Zero is a valid length
// and gives "<10s".
std::string dur_label(double v) {
    if (v < 0) return "other";
    if (v < 10) return "<10s";
    if (v < 30) return "10-30s";
    if (v < 120) return "30s-2m";
    if (v < 600) return "2-10m";
    if (v < 1800) return "10-30m";
    return "30m+";
}

// The limits leave room for fractional rates: 23.976 gives "24", 29.97 gives "30" and 59.94 gives
// "60". Zero is not a valid rate here, unlike in dur_label. Rates from 31 up to 51 share "48-50".
std::string fps_label(double v) {
    if (v <= 0) return "other";
    if (v < 23) return "<24";
    if (v < 24.5) return "24";
    if (v < 26) return "25";
    if (v < 31) return "30";
    if (v < 51) return "48-50";
    if (v < 61) return "60";
    return ">60";
}

// The limits are binary multiples: 104857600 is 100 * 1024 * 1024 and 1073741824 is 1024 cubed. A
// size of 100000000 therefore still gives "<100MB".
std::string size_label(double v) {
    if (v < 0) return "other";
    if (v < 104857600.0) return "<100MB";
    if (v < 524288000.0) return "100-500MB";
    if (v < 1073741824.0) return "500MB-1GB";
    return "1GB+";
}

// A boundary count goes up: 300 frames give "300-1800" and 1800 give "1800-9000".
std::string frames_label(double v) {
    if (v < 0) return "other";
    if (v < 300) return "<300";
    if (v < 1800) return "300-1800";
    if (v < 9000) return "1800-9000";
    if (v < 54000) return "9000-54000";
    return "54000+";
}

}  // namespace qrv::telemetry

// The error_code vocabulary: any error text reduced to one word, so no message text is sent.
#include <string>
#include <string_view>

#include "telemetry/telemetry.h"
#include "telemetry/utf8_text.h"

namespace qrv::telemetry {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string classify_error(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    const std::string_view t = lowered;
    if (contains(t, "cancelled")) return "cancelled";
    if (starts_with(t, "auth:signed_in_elsewhere") || t == "signin:elsewhere") return "auth_elsewhere";
    if (starts_with(t, "auth:")) return "auth_signed_out";
    if (t == "signin:network") return "network";
    if (t == "signin:signed_out") return "auth_signed_out";
    if (contains(t, "error sending request") || contains(t, "dns error") || contains(t, "connection refused") ||
        contains(t, "timed out"))
        return "network";
    if (t == "signin:invalid_code") return "invalid_code";
    if (t == "signin:cooldown") return "cooldown";
    if (contains(t, "no space left") || contains(t, "enospc")) return "disk_full";
    if (contains(t, "permission denied") || contains(t, "operation not permitted")) return "permission";
    if (contains(t, "no such file") ||
        (contains(t, "not found") && !contains(t, "decoder") && !contains(t, "encoder")))
        return "not_found";
    if (contains(t, "not installed") || contains(t, "unknown model")) return "model_missing";
    // A source that cannot be read, in the words the user reads ("cut short" holds "ort ").
    if (contains(t, "not a video we can read") || contains(t, "cut short")) return "decode";
    for (std::string_view word : {"onnx", "coreml", "directml", "dml", "cuda", "ort ", "session", "model"})
        if (contains(t, word)) return "model_load";
    for (std::string_view word : {"encoder", "encode", "muxer", "ffmpeg exited"})
        if (contains(t, word)) return "encode";
    for (std::string_view word : {"decoder", "decode", "ffprobe", "invalid data", "probe"})
        if (contains(t, word)) return "decode";
    if (contains(t, "too large") || contains(t, "8k") || contains(t, "exceeds")) return "output_too_large";
    if (contains(t, "panicked") || contains(t, "joinerror") || (contains(t, "task") && contains(t, "panic")))
        return "crashed";
    return "other";
}

std::string classify_error(const Error& error) {
    switch (error.code) {
        case ErrorCode::Cancelled: return "cancelled";
        case ErrorCode::DiskFull: return "disk_full";
        case ErrorCode::PermissionDenied: return "permission";
        case ErrorCode::ModelMissing: return "model_missing";
        case ErrorCode::OutputTooLarge: return "output_too_large";
        default: return classify_error(error.message);
    }
}

}  // namespace qrv::telemetry

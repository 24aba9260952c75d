// The error_code vocabulary: any error text reduced to one word, so no message text is sent.
#include <string>
#include <string_view>

#include "telemetry/telemetry.h"
#include "telemetry/utf8_text.h"

namespace qrv::telemetry {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// `part` where it begins a word (not after a letter): "ort error", not "export was written".
bool contains_at_word_start(std::string_view text, std::string_view part) {
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        if (at == 0 || !(text[at - 1] >= 'a' && text[at - 1] <= 'z')) return true;
    }
    return false;
}

// The rules in order. `kind_known`: the text is the message of an error of ours whose kind names
// no class; the classes that have a kind of their own (cancelled, network, disk_full, permission,
// model_missing, output_too_large) then come only from that kind, since such a message often begins
// with the user's path, whose words ("Cancelled takes", "no space left") say nothing about the error.
std::string classify_text(std::string_view text, bool kind_known) {
    const std::string lowered = ascii_lower(text);
    const std::string_view t = lowered;
    const bool any = !kind_known;
    if (any && contains(t, "cancelled")) return "cancelled";
    if (starts_with(t, "auth:signed_in_elsewhere") || t == "signin:elsewhere") return "auth_elsewhere";
    if (starts_with(t, "auth:")) return "auth_signed_out";
    if (t == "signin:network") return "network";
    if (t == "signin:signed_out") return "auth_signed_out";
    if (any && (contains(t, "error sending request") || contains(t, "dns error") || contains(t, "connection refused") ||
                contains(t, "timed out")))
        return "network";
    if (t == "signin:invalid_code") return "invalid_code";
    if (t == "signin:cooldown") return "cooldown";
    if (any && (contains(t, "no space left") || contains(t, "enospc"))) return "disk_full";
    if (any && (contains(t, "permission denied") || contains(t, "operation not permitted"))) return "permission";
    if (contains(t, "no such file") ||
        (contains(t, "not found") && !contains(t, "decoder") && !contains(t, "encoder")))
        return "not_found";
    if (any && (contains(t, "not installed") || contains(t, "unknown model"))) return "model_missing";
    // A source that cannot be read, in the words the user reads ("cut short" holds "ort ").
    if (contains(t, "not a video we can read") || contains(t, "cut short")) return "decode";
    for (std::string_view word : {"onnx", "coreml", "directml", "dml", "cuda", "session", "model"})
        if (contains(t, word)) return "model_load";
    // Our own messages speak of an "export"; the runtime's abbreviation stands as a word.
    if (kind_known ? contains_at_word_start(t, "ort ") : contains(t, "ort ")) return "model_load";
    for (std::string_view word : {"encoder", "encode", "muxer", "ffmpeg exited"})
        if (contains(t, word)) return "encode";
    for (std::string_view word : {"decoder", "decode", "ffprobe", "invalid data", "probe"})
        if (contains(t, word)) return "decode";
    if (any && (contains(t, "too large") || contains(t, "8k") || contains(t, "exceeds"))) return "output_too_large";
    if (contains(t, "panicked") || contains(t, "joinerror") || (contains(t, "task") && contains(t, "panic")))
        return "crashed";
    return "other";
}

}  // namespace

std::string classify_error(std::string_view text) { return classify_text(text, false); }

std::string classify_error(const Error& error) {
    switch (error.code) {
        case ErrorCode::Cancelled: return "cancelled";
        case ErrorCode::Network: return "network";
        case ErrorCode::DiskFull: return "disk_full";
        case ErrorCode::PermissionDenied: return "permission";
        case ErrorCode::ModelMissing: return "model_missing";
        case ErrorCode::OutputTooLarge: return "output_too_large";
        default: return classify_text(error.message, true);
    }
}

}  // namespace qrv::telemetry

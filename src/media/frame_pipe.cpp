#include "media/frame_pipe.h"

#include <cstdio>
#include <limits>

namespace qrv::media {

// Valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Invalid sequences become U+FFFD, byte by byte.
std::string lossy_utf8(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c < 0x80 || (i + len <= text.size() && is_utf8(text.substr(i, len)))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}


Result<std::size_t> rgb_frame_size(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max() / 3;
    if (width == 0 || height == 0 || width > kMax / height) {
        return make_error(ErrorCode::Invalid, "unusable frame size " + std::to_string(width) + "x" +
                                                  std::to_string(height));
    }
    return static_cast<std::size_t>(width * height * 3);
}

std::string exit_status_text(const platform::ExitStatus& status) {
    if (auto code = status.code()) {
        const auto bits = static_cast<std::uint32_t>(*code);
        if (bits & 0x80000000u) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", bits);
            return std::string("exit code: ") + hex;
        }
        return "exit code: " + std::to_string(*code);
    }
    if (auto signal = status.signal()) return "signal: " + std::to_string(*signal);
    return status.describe();
}

std::optional<std::string> stderr_text_of(const std::string& bytes) {
    const std::string raw = lossy_utf8(bytes);
    std::size_t begin = 0, end = raw.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (begin < end && space(raw[begin])) ++begin;
    while (end > begin && space(raw[end - 1])) --end;
    if (begin == end) return std::nullopt;
    return raw.substr(begin, end - begin);
}

}  // namespace qrv::media

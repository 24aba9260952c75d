/*
 * Computes the byte count of a raw RGB frame without letting the multiplication wrap, and turns a
 * child's captured error output into trimmed, valid text; neither function keeps state.
 */
#include "media/frame_pipe.h"

#include <cstdio>
#include <limits>

#include "base/utf8.h"

namespace qrv::media {

Result<std::size_t> rgb_frame_size(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max() / 3;
    // The zero tests come first so that the division is defined. Dividing the limit, not
    // multiplying the sides, keeps the check itself from overflowing.
    if (width == 0 || height == 0 || width > kMax / height) {
        return make_error(ErrorCode::Invalid, "unusable frame size " + std::to_string(width) + "x" +
                                                  std::to_string(height));
    }
    return static_cast<std::size_t>(width * height * 3);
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

#include "engine/frame_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/parallel_chunks.h"

namespace qrv::engine {

namespace {
// byte / 255.0f for every byte, computed with the division once.
const std::array<float, 256>& byte_values() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = static_cast<float>(b) / 255.0f;
        return t;
    }();
    return table;
}

inline std::uint8_t to_byte(float value) noexcept {
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // negative, zero and NaN
    if (scaled >= 255.0f) return 255;
    // Half away from zero; the fraction of a float below 256 is exact.
    const float whole = std::trunc(scaled);
    return static_cast<std::uint8_t>(static_cast<int>(whole) + (scaled - whole >= 0.5f ? 1 : 0));
}
}  // namespace

void bytes_to_floats_chunk(std::span<float> destination, std::span<const std::uint8_t> source) noexcept {
    const auto& table = byte_values();
    const std::size_t count = std::min(destination.size(), source.size());
    for (std::size_t i = 0; i < count; ++i) destination[i] = table[source[i]];
}

void floats_to_bytes_chunk(std::span<std::uint8_t> destination, std::span<const float> source) noexcept {
    const std::size_t count = std::min(destination.size(), source.size());
    for (std::size_t i = 0; i < count; ++i) destination[i] = to_byte(source[i]);
}

void bytes_to_floats_parallel(std::span<float> destination, std::size_t chunk, std::span<const std::uint8_t> source) {
    run_chunked(destination.size(), source.size(), chunk, [&](std::size_t offset, std::size_t length) {
        bytes_to_floats_chunk(destination.subspan(offset, length), source.subspan(offset, length));
    });
}

void floats_to_bytes_parallel(std::span<std::uint8_t> destination, std::size_t chunk, std::span<const float> source) {
    run_chunked(destination.size(), source.size(), chunk, [&](std::size_t offset, std::size_t length) {
        floats_to_bytes_chunk(destination.subspan(offset, length), source.subspan(offset, length));
    });
}

}  // namespace qrv::engine

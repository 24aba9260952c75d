#include "engine/frame_conversion.h"

#include <algorithm>
#include <array>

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

// Written without branches so that the compiler turns the loop below into vector instructions
// (this file is built without floating-point traps for that): the same byte for every float.
inline std::uint8_t to_byte(float value) noexcept {
    float scaled = value * 255.0f;
    scaled = scaled > 0.0f ? scaled : 0.0f;  // negative, zero and NaN
    scaled = scaled < 255.0f ? scaled : 255.0f;
    // Half away from zero; the fraction of a float below 256 is exact.
    const int whole = static_cast<int>(scaled);
    return static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}
}  // namespace

void bytes_to_floats_chunk(std::span<float> destination, std::span<const std::uint8_t> source) noexcept {
    const auto& table = byte_values();
    const std::size_t count = std::min(destination.size(), source.size());
    for (std::size_t i = 0; i < count; ++i) destination[i] = table[source[i]];
}

void floats_to_bytes_chunk(std::span<std::uint8_t> destination, std::span<const float> source) noexcept {
    const std::size_t count = std::min(destination.size(), source.size());
    std::uint8_t* __restrict out = destination.data();
    const float* __restrict in = source.data();
    for (std::size_t i = 0; i < count; ++i) out[i] = to_byte(in[i]);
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

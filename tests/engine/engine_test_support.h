#pragma once
// Shared by the engine tests: frames made from bytes and the reference nearest-neighbour upscale.

#include <cstdint>
#include <vector>

namespace qrv::engine::test {

// A deterministic interleaved RGB frame of bytes (varies per pixel and per seed).
[[nodiscard]] std::vector<std::uint8_t> pattern_bytes(std::uint64_t width, std::uint64_t height, unsigned seed = 1);
// The same frame as floats (byte / 255).
[[nodiscard]] std::vector<float> pattern_floats(std::uint64_t width, std::uint64_t height, unsigned seed = 1);
// Nearest-neighbour enlargement of an interleaved RGB frame by `scale`.
[[nodiscard]] std::vector<float> nearest_upscale(const std::vector<float>& frame, std::uint64_t width,
                                                 std::uint64_t height, std::uint64_t scale);

}  // namespace qrv::engine::test

#pragma once
// Shared by the engine tests: frames made from bytes and the reference nearest-neighbour upscale.

#include <cstdint>
#include <vector>

#include "engine/image.h"

namespace qrv::engine::test {

// A deterministic interleaved RGB frame of bytes (varies per pixel and per seed).
[[nodiscard]] std::vector<std::uint8_t> pattern_bytes(std::uint64_t width, std::uint64_t height, unsigned seed = 1);
// The same frame as floats (byte / 255).
[[nodiscard]] Image pattern_floats(std::uint64_t width, std::uint64_t height, unsigned seed = 1);
// Nearest-neighbour enlargement of the frame by `scale`.
[[nodiscard]] Image nearest_upscale(const Image& frame, std::uint64_t scale);

}  // namespace qrv::engine::test

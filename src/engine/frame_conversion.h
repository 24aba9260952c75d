#pragma once
// Frames between the decoder's 8-bit RGB and the models' 32-bit floats, converted in parallel
// chunks (see parallel_chunks.h).

#include <cstdint>
#include <span>
#include <vector>

namespace qrv::engine {

// width x height x 3 floats, RGB interleaved, rows top to bottom; colour k of pixel (x, y) at
// (y * width + x) * 3 + k. The holder keeps width and height. Inputs hold 0..1; model outputs may
// leave that range slightly and are clamped on the way back to bytes.
using FloatFrame = std::vector<float>;

// byte / 255 (a true division: 255 -> 1.0, 128 -> 0.50196081). Converts the common prefix.
void bytes_to_floats_chunk(std::span<float> destination, std::span<const std::uint8_t> source) noexcept;

// value * 255 rounded half away from zero, clamped to 0..255; NaN gives 0. Converts the common
// prefix. Any byte converted to a float and back is unchanged.
void floats_to_bytes_chunk(std::span<std::uint8_t> destination, std::span<const float> source) noexcept;

// The same over the whole buffers, one thread per `chunk` values (chunk_length() gives it).
// Blocks until done; the buffers must not overlap.
void bytes_to_floats_parallel(std::span<float> destination, std::size_t chunk,
                              std::span<const std::uint8_t> source);
void floats_to_bytes_parallel(std::span<std::uint8_t> destination, std::size_t chunk,
                              std::span<const float> source);

}  // namespace qrv::engine

#pragma once
// Frames between the decoder's 8-bit RGB and the models' 32-bit floats (an Image's values),
// converted in parallel chunks (see parallel_chunks.h).

#include <cstdint>
#include <span>

namespace qrv::engine {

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

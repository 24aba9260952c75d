#pragma once
// What the decoder and encoder processes share: frame buffers, the size of a raw RGB frame, and
// how a child's exit status is described.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace qrv::media {

// One frame as 8-bit RGB, interleaved, rows top to bottom: width x height x 3 bytes, as ffmpeg's
// rgb24 raw video. Buffers move between threads and are reused.
using FrameBuffer = std::vector<std::uint8_t>;

struct RgbFrame {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    FrameBuffer pixels;  // width * height * 3 bytes
};

// A borrowed frame; nothing at the end of the stream.
using FrameView = std::optional<std::span<const std::uint8_t>>;

// width x height x 3, or an Invalid error when a side is zero or the size overflows.
[[nodiscard]] Result<std::size_t> rgb_frame_size(std::uint64_t width, std::uint64_t height);


// Trimmed error output of a child (invalid UTF-8 replaced), or nothing when it is empty.
[[nodiscard]] std::optional<std::string> stderr_text_of(const std::string& raw);

}  // namespace qrv::media

#pragma once
// Which frames of the source an export reads, and the instants ffmpeg is told to cut at. Every
// instant comes from frame numbers and the exact rate, written to the microsecond, so that no
// rounding moves a boundary: frame n starts at offset + n * rate_den / rate_num seconds on the
// file's timeline (the one "-ss" counts on, from the file's start).
//
//   FrameSpan span = frame_span(probe, 45, 86);  // frames 45..85
//   decoder_args(...span...);                    // the picture: exactly those frames
//   settings.span = span;                        // the sound: cut where frame 45 and frame 86 start

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::media {

struct VideoProbe;

// A frame rate as the exact fraction ffprobe writes ("30000/1001").
struct ExactRate {
    std::uint64_t num = 30;
    std::uint64_t den = 1;
};

// The rate of "num/den" with both parts whole positive numbers; nothing for anything else ("0/0").
[[nodiscard]] std::optional<ExactRate> read_rate(std::string_view text) noexcept;
// read_rate's, else 30/1.
[[nodiscard]] ExactRate exact_rate(std::string_view text) noexcept;
// "30000/1001". Pure.
[[nodiscard]] std::string rate_text(ExactRate rate);

// Frames [first, end) of the source's video stream; no end: every frame from `first` on.
struct FrameSpan {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> end;
    ExactRate rate;
    std::int64_t offset_us = 0;      // where frame 0 starts on the file's timeline
    std::int64_t file_start_us = 0;  // where that timeline starts on the file's own clock
};

// The span [first, end) of the stream `probe` describes (its rate and first frame's place).
[[nodiscard]] FrameSpan frame_span(const VideoProbe& probe, std::uint64_t first,
                                   std::optional<std::uint64_t> end = std::nullopt);

// Seconds on the file's timeline where frame `frame` starts ("1.501500"), or with `half_before`
// half a frame earlier: a cut there keeps the frame whatever its time stamp's rounding. With
// `own_clock`, on the file's own clock instead (its time stamps as they are, "-copyts"). Never
// before 0. Pure.
[[nodiscard]] std::string frame_instant(const FrameSpan& span, std::uint64_t frame, bool half_before = false,
                                        bool own_clock = false);
// Whether frame `frame` starts after the file's start, so that a cut there drops something.
[[nodiscard]] bool starts_after_file_start(const FrameSpan& span, std::uint64_t frame) noexcept;

}  // namespace qrv::media

#pragma once
// How a source's pictures are stored beyond their size (pixel shape and colour), and the ffmpeg
// filters and output options that keep them true through the 8-bit RGB pipeline. A source without
// any of it (square pixels, no colour tags, under 720 lines) needs nothing: ffmpeg's own defaults
// read it the way players do. Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::media {

struct SourcePicture {
    // Sample aspect ratio of the upright frames, reduced; 1:1 when the source says nothing.
    std::uint64_t sar_num = 1;
    std::uint64_t sar_den = 1;
    // Colour description as ffprobe names it ("bt709", "smpte2084", "tv"); empty when untagged or
    // not a name ffmpeg writes back.
    std::string matrix;     // color_space
    std::string primaries;  // color_primaries
    std::string transfer;   // color_transfer
    std::string range;      // color_range: "tv" or "pc"
    // Stored picture height before any rotation: untagged sources from 720 lines up are BT.709.
    // 0 when the picture was not probed: ffmpeg's defaults are kept throughout.
    std::uint64_t lines = 0;
};

// Keeps only colour names ffmpeg's options accept (the value is dropped otherwise): "unknown",
// "reserved" and anything unexpected read as untagged.
[[nodiscard]] std::string known_matrix(std::string_view name);
[[nodiscard]] std::string known_primaries(std::string_view name);
[[nodiscard]] std::string known_transfer(std::string_view name);
[[nodiscard]] std::string known_range(std::string_view name);

// True for a PQ (smpte2084) or HLG (arib-std-b67) transfer: tone-mapped to SDR BT.709.
[[nodiscard]] bool is_hdr(const SourcePicture& picture);
[[nodiscard]] bool has_square_pixels(const SourcePicture& picture);
// True when ffmpeg's defaults already read the colour right: untagged and under 720 lines.
[[nodiscard]] bool has_default_colour(const SourcePicture& picture);

// How the pipeline's RGB is read from and written back to YUV, and what the output is tagged.
struct YuvColour {
    std::string matrix;  // swscale's name: "bt709", "smpte170m", "bt470", "fcc", "smpte240m", "bt2020"
    std::string range;   // "tv" or "pc"
    // Output tags (ffmpeg's names); an empty one is left untagged.
    std::string tag_matrix, tag_primaries, tag_transfer, tag_range;
};

// The colour the source is read with (for an HDR source: after tone-mapping, BT.709 limited).
// Untagged: BT.601 below 720 lines, BT.709 (all three tags) from 720 up; limited range.
[[nodiscard]] YuvColour source_colour(const SourcePicture& picture);

// Filters that turn an HDR source into SDR BT.709 limited-range yuv444p frames; empty for SDR.
// They come before any other filter.
[[nodiscard]] std::vector<std::string> sdr_filters(const SourcePicture& picture);

// Filters that convert the (tone-mapped) frames to rgb24 with the source's matrix and range; empty
// when the colour is ffmpeg's default. They come after every other filter.
[[nodiscard]] std::vector<std::string> rgb_filters(const SourcePicture& picture);

// Output colour of an export of `output_height` lines made from RGB frames of this source, or
// nothing when an untagged BT.601 output is read right: a default source staying under 720 lines
// (or not probed). A default source reaching 720 lines is tagged BT.601 (matrix and range), since
// players would read it as BT.709.
[[nodiscard]] std::optional<YuvColour> output_colour(const SourcePicture& picture, std::uint64_t output_height);

// "-colorspace", ... "-color_range" for the non-empty tags of `colour`.
[[nodiscard]] std::vector<std::string> colour_tag_args(const YuvColour& colour);

// The sample aspect ratio that keeps the source's display aspect on an output of out_w x out_h
// made from frames of frame_w x frame_h (a whole-number upscale of the source), as "N/D"; nothing
// for square-pixel sources.
[[nodiscard]] std::optional<std::string> output_sar(const SourcePicture& picture, std::uint64_t frame_w,
                                                    std::uint64_t frame_h, std::uint64_t out_w, std::uint64_t out_h);

}  // namespace qrv::media

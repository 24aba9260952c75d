#pragma once
// The tiling plan of a job: equally sized tiles overlapping their neighbours, spread evenly from
// the first to the last pixel of each axis; the tile-size choice for the overlapped model; and
// the opening of that model with the tile size fixed into its free dimensions.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/inference_session.h"

namespace qrv::engine {

struct TileGrid {
    std::uint64_t width = 0;   // frame, input pixels
    std::uint64_t height = 0;
    std::uint64_t tile_w = 0;  // at most width
    std::uint64_t tile_h = 0;  // at most height
    std::uint64_t cols = 1;
    std::uint64_t rows = 1;
    std::uint64_t scale = 1;   // output pixels per input pixel on each axis
    float stride_x = 0.0f;     // (width - tile_w) / (cols - 1); sets the feather length only
    float stride_y = 0.0f;
};

// One tile in input pixels; its index is row * cols + col.
struct TileRect {
    std::uint64_t x = 0, y = 0, w = 0, h = 0;
    std::uint64_t col = 0, row = 0;
    bool operator==(const TileRect&) const = default;
};

// Pure. An overlap not below the tile side steps by one pixel.
[[nodiscard]] TileGrid plan_tile_grid(std::uint64_t width, std::uint64_t height, std::uint64_t tile_w,
                                      std::uint64_t tile_h, std::uint64_t overlap, std::uint64_t scale);

// Row by row, left to right; the last tile of an axis ends on the frame's far edge. Pure.
[[nodiscard]] std::vector<TileRect> list_tiles(const TileGrid& grid);

// min(size, limit) rounded down to even, at least 2. Pure.
[[nodiscard]] std::uint64_t even_tile_side(std::uint64_t size, std::uint64_t limit) noexcept;

// (tile_w, tile_h): "anime-fast" and "web-video" run as one whole-frame tile when not forced, both
// sides are even and the output fits 3840 x 2160 pixels; otherwise the limit clamped to the
// frame, rounded down to even, at least 2. Pure.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> choose_tile_size(std::string_view model_id,
                                                                       std::uint64_t limit, bool forced,
                                                                       std::uint64_t width, std::uint64_t height,
                                                                       std::uint64_t scale);

// One session of the overlapped model with "h" = tile_h and "w" = tile_w fixed; the load error
// unchanged on failure.
[[nodiscard]] Result<std::vector<InferenceSession>> open_tiled_sessions(const std::filesystem::path& model_path,
                                                                        ExecutionProvider provider,
                                                                        std::uint64_t tile_w, std::uint64_t tile_h);

}  // namespace qrv::engine

/*
 * Splits a frame into overlapping tiles of one size and loads the model that runs on them. The
 * tile size is chosen first; the session is then opened with it fixed, and the grid is planned
 * from the same numbers. The grid holds sizes, counts and strides, and tile positions are worked
 * out from it when the list is made. The two axes are planned independently, and nothing is kept
 * between calls.
 */
#include "engine/tile_grid.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"

namespace qrv::engine {

namespace {
struct Axis {
    std::uint64_t count = 1;
    float stride = 0.0f;
    std::uint64_t tile = 0;
};

// The count is (size - tile) / step rounded up, plus one. With size 1920, tile 512 and overlap 16
// the step is 496 and the count 1903 / 496 + 1 = 4. The tiles are then spread evenly, 1408 / 3 =
// 469.3 apart, so neighbours really share about 43 pixels: the requested overlap is a minimum.
Axis plan_axis(std::uint64_t size, std::uint64_t tile, std::uint64_t overlap) {
    const std::uint64_t step = tile > overlap ? tile - overlap : 1;
    Axis axis;
    // The subtraction cannot wrap, because this branch is reached only when size > tile.
    axis.count = size <= tile ? 1 : (size - tile - 1 + step) / step + 1;
    axis.stride = axis.count == 1 ? 0.0f
                                  : (static_cast<float>(size) - static_cast<float>(tile)) /
                                        static_cast<float>(axis.count - 1);
    axis.tile = std::min(size, tile);
    return axis;
}

std::uint64_t origin(std::uint64_t index, std::uint64_t count, std::uint64_t size, std::uint64_t tile) {
    // A single tile would otherwise divide by count - 1 = 0.
    if (count == 1) return 0;
    // The last index gives a fraction of exactly 1 and so the origin size - tile.
    const float fraction = static_cast<float>(index) / static_cast<float>(count - 1);
    return saturating_u64(static_cast<double>(fraction * (static_cast<float>(size) - static_cast<float>(tile))));
}

}  // namespace

std::uint64_t even_tile_side(std::uint64_t size, std::uint64_t limit) noexcept {
    const std::uint64_t side = std::min(size, limit) & ~std::uint64_t{1};
    return side < 3 ? 2 : side;
}

TileGrid plan_tile_grid(std::uint64_t width, std::uint64_t height, std::uint64_t tile_w, std::uint64_t tile_h,
                        std::uint64_t overlap, std::uint64_t scale) {
    const Axis x = plan_axis(width, tile_w, overlap);
    const Axis y = plan_axis(height, tile_h, overlap);
    return TileGrid{width, height, x.tile, y.tile, x.count, y.count, scale, x.stride, y.stride};
}

std::vector<TileRect> list_tiles(const TileGrid& grid) {
    std::vector<TileRect> tiles;
    tiles.reserve(grid.rows * grid.cols);
    for (std::uint64_t r = 0; r < grid.rows; ++r) {
        // Origins come from float arithmetic, so the extent left is clamped before subtracting; an
        // origin past the edge would wrap the unsigned difference.
        const std::uint64_t y = origin(r, grid.rows, grid.height, grid.tile_h);
        // A tile larger than the frame (sides rounded up to a multiple) keeps its size; its rows
        // beyond the frame repeat the last one.
        const std::uint64_t h = grid.tile_h > grid.height ? grid.tile_h
                                                          : std::min(grid.height - std::min(y, grid.height), grid.tile_h);
        for (std::uint64_t c = 0; c < grid.cols; ++c) {
            const std::uint64_t x = origin(c, grid.cols, grid.width, grid.tile_w);
            const std::uint64_t w = grid.tile_w > grid.width
                                        ? grid.tile_w
                                        : std::min(grid.width - std::min(x, grid.width), grid.tile_w);
            tiles.push_back(TileRect{x, y, w, h, c, r});
        }
    }
    return tiles;
}

std::pair<std::uint64_t, std::uint64_t> choose_tile_size(std::string_view model_id, std::uint64_t limit, bool forced,
                                                         std::uint64_t width, std::uint64_t height,
                                                         std::uint64_t scale) {
    constexpr std::uint64_t kMaxWholeFramePixels = 3840ull * 2160ull;
    const bool whole_frame_model = model_id == "anime-fast" || model_id == "web-video";
    // 1920 x 1080 at scale 2 is exactly 3840 x 2160 and passes; at scale 4 it keeps the given
    // limit.
    if (!forced && whole_frame_model && width % 2 == 0 && height % 2 == 0 &&
        width * height * scale * scale <= kMaxWholeFramePixels) {
        limit = std::max(width, height);
    }
    return {even_tile_side(width, limit), even_tile_side(height, limit)};
}

Result<std::vector<InferenceSession>> open_tiled_sessions(const std::filesystem::path& model_path,
                                                          ExecutionProvider provider, std::uint64_t tile_w,
                                                          std::uint64_t tile_h) {
    auto session = load_session(model_path, std::nullopt, provider,
                                {{"h", static_cast<std::int64_t>(tile_h)}, {"w", static_cast<std::int64_t>(tile_w)}},
                                std::nullopt);
    if (!session) return std::move(session).error();
    std::vector<InferenceSession> sessions;
    sessions.push_back(std::move(*session));
    return sessions;
}

}  // namespace qrv::engine

#pragma once
// The tile grid of the tiled upscale driver under --max-area: tiles of about max_area pixels,
// rows and columns spread evenly so neighbours overlap by about `overlap`, sides rounded up to a
// multiple of `div` (div < 2: no rounding). Unlike the job's grid, tiles may exceed the frame.

#include <cstdint>

#include "engine/tile_grid.h"

namespace qrv::cli {

// Pure; never fails.
[[nodiscard]] engine::TileGrid plan_tiles_for_area(std::uint64_t width, std::uint64_t height, std::uint64_t scale,
                                                   std::uint64_t max_area, std::uint64_t overlap, std::uint64_t div);

// The grid without any tile option: the whole frame as one tile while the output has at most
// 2560x1440 pixels (x4 of 640x360, x2 of 1280x720), else tiles of 1024 / scale pixels a side (256
// at x4; even, clamped to the frame): a whole-frame run of a larger output does not fit in memory
// with the heavier models (x4 of 1080p needs ~9 GB and more). Pure.
[[nodiscard]] engine::TileGrid plan_default_tiles(std::uint64_t width, std::uint64_t height, std::uint64_t scale,
                                                  std::uint64_t overlap);

}  // namespace qrv::cli

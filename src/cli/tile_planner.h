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

}  // namespace qrv::cli

#pragma once
// Upscales frames with a recurrent model: each square tile's input carries the current frame,
// the previous frame and the previous upscaled output, channels-last as [1, T, T, 3*s*s + 6]:
// current RGB, previous RGB, then the previous output's s x s block of the pixel (block row,
// block column, colour). The model returns [1, T*s, T*s, 3] channels-last.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/image.h"
#include "engine/inference_session.h"
#include "engine/tile_grid.h"
#include "engine/tile_jobs.h"

namespace qrv::engine {

// What the frame loop carries between frames for the whole job.
struct RecurrentState {
    Image previous_input;   // width x height
    Image previous_output;  // (width * s) x (height * s)
    bool first_frame = true;
    BlendScratch scratch;
};

// The recurrent model without free-dimension overrides; the load error unchanged.
[[nodiscard]] Result<std::vector<InferenceSession>> open_recurrent_session(const std::filesystem::path& model_path,
                                                                           ExecutionProvider provider);

// The model input of `tile` (T x T x C values; a tile smaller than T repeats its last row and
// column). `previous` has the size of `current`, `previous_output` that size times `scale`.
[[nodiscard]] std::vector<float> recurrent_tile_input(const Image& current, const Image& previous,
                                                      const Image& previous_output, std::uint64_t scale,
                                                      std::uint64_t tile_side, const TileRect& tile);

// One frame through the model on one worker thread. Fails with a clear error when the previous
// frame or output, the grid (planned for another size, tiles larger than T) or a model output
// does not have the size they imply, and with the first model error otherwise. Blocks.
[[nodiscard]] Result<Image> upscale_frame_recurrent(const Image& current, const Image& previous,
                                                    const Image& previous_output, std::uint64_t scale,
                                                    std::uint64_t tile_side, const TileGrid& grid,
                                                    InferenceSession& session, BlendScratch& scratch);

// The frame loop's step: seeds the state on the first frame (previous input = the frame,
// previous output = its bilinear enlargement), upscales, and on success keeps the frame and its
// output for the next call. On failure the state keeps the previous frame's data.
[[nodiscard]] Result<Image> upscale_next_recurrent(RecurrentState& state, const Image& current, std::uint64_t scale,
                                                   std::uint64_t tile_side, const TileGrid& grid,
                                                   InferenceSession& session);

// The same into `out`, whose storage (and the state's) is reused from frame to frame. Fails with
// "Cancelled" when `control.cancel` is set before the frame's last tile started; the state then
// keeps the previous frame's data.
[[nodiscard]] Status upscale_next_recurrent_into(RecurrentState& state, const Image& current, std::uint64_t scale,
                                                 std::uint64_t tile_side, const TileGrid& grid,
                                                 InferenceSession& session, Image& out,
                                                 const TileControl& control = {});

// `source` resized bilinearly to the destination's size, with half-pixel centres (an enlargement's
// first rows and columns extrapolate from the first two source rows and columns). Nothing for an
// empty destination; an empty source gives zeros.
void resize_bilinear(const Image& source, Image& destination);

}  // namespace qrv::engine

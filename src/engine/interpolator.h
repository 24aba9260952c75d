#pragma once
// In-between frames from the interpolation model. The flow path cuts the model at its optical flow
// and mask, runs it on reduced frames and warps the full-size frames itself; the direct path
// (models the cut does not apply to) takes the model's first output as the new frame.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/image.h"
#include "engine/inference_session.h"

namespace qrv::engine {

// One source frame handed to interpolate_pair (values 0..1) and its position in the stream, which
// keys the cache of reduced frames. The image is the caller's and must outlive the call.
struct SourceFrame {
    const Image& image;
    std::uint64_t index = 0;
};

// Per-job interpolation state: the (possibly cut) model, its session and the reduced frames of the
// last two source positions. Used by the job's thread alone; movable, not copyable.
class Interpolator {
public:
    Interpolator(Interpolator&&) noexcept = default;
    Interpolator& operator=(Interpolator&&) noexcept = default;

    [[nodiscard]] bool flow_path() const noexcept { return flow_path_; }
    // The provider used from now on: the requested one until a fallback made it Cpu for good.
    [[nodiscard]] ExecutionProvider provider() const noexcept { return provider_; }
    // The open session (its run statistics), if any.
    [[nodiscard]] const InferenceSession* session() const noexcept { return session_ ? &*session_ : nullptr; }

private:
    struct CacheEntry {
        std::uint64_t index = 0;
        std::uint64_t padded_width = 0;
        std::uint64_t padded_height = 0;
        std::vector<float> values;
    };
    Interpolator() = default;

    std::string model_bytes_;
    std::filesystem::path model_path_;
    std::vector<CacheEntry> cache_;  // at most 2, oldest first
    std::uint64_t session_width_ = 0;
    std::uint64_t session_height_ = 0;
    std::optional<InferenceSession> session_;
    bool flow_path_ = false;
    ExecutionProvider provider_ = ExecutionProvider::Cpu;

    friend Result<Interpolator> load_flow_model(const std::filesystem::path&, ExecutionProvider);
    friend Result<InferenceSession*> interpolator_session(Interpolator&, std::uint64_t, std::uint64_t);
    friend std::vector<float> reduce_for_flow(Interpolator&, SourceFrame, std::uint32_t, std::uint64_t,
                                              std::uint64_t);
    friend Result<Image> interpolate_pair(Interpolator&, SourceFrame, SourceFrame, float);
};

// Reads and (when possible) cuts the model, then opens its session for frames of width x height.
// Fails with "<path>: <system error>" for an unreadable file, or the session's error.
[[nodiscard]] Result<Interpolator> open_interpolator(const std::filesystem::path& model_path,
                                                     ExecutionProvider provider, std::uint64_t width,
                                                     std::uint64_t height);

// The frame at position t (0..1) between `first` and `second`, of their size. t near 0 or 1 and
// identical frames run no model. Fails with the model's run error, when the frames differ in size,
// or when a model output holds fewer values than stated (never reads past one).
[[nodiscard]] Result<Image> interpolate_pair(Interpolator& interpolator, SourceFrame first, SourceFrame second,
                                             float t);

// Internal steps, declared for the tests.
[[nodiscard]] Result<Interpolator> load_flow_model(const std::filesystem::path& model_path, ExecutionProvider provider);
// The session for a PW x PH model input, opened (or reopened) as needed; a failed non-CPU open
// falls back to the CPU for the rest of the job.
[[nodiscard]] Result<InferenceSession*> interpolator_session(Interpolator& interpolator, std::uint64_t padded_width,
                                                             std::uint64_t padded_height);
// The frame reduced for the flow model, taken from the cache when the same stream position was
// reduced at the same padded size.
[[nodiscard]] std::vector<float> reduce_for_flow(Interpolator& interpolator, SourceFrame frame, std::uint32_t scale,
                                                 std::uint64_t padded_width, std::uint64_t padded_height);

}  // namespace qrv::engine

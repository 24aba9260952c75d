/*
 * Produces the frame between two source frames by running the interpolation model on padded planar
 * input. Loading decides once whether the model can be cut to its flow and mask outputs, and that
 * choice fixes the path each later pair takes. The session is opened for a padded size and kept in
 * the Interpolator, together with the model bytes needed to reopen it and a small cache of reduced
 * frames. Both paths obtain their session through interpolator_session, which also handles the
 * lasting switch to the CPU.
 */
#include "engine/interpolator.h"

#include <algorithm>
#include <cstring>

#include "base/file_io.h"
#include "base/log.h"
#include "engine/flow_warp.h"
#include "engine/graph_cut.h"
#include "engine/interpolation_plan.h"

namespace qrv::engine {
namespace {

constexpr unsigned kCpuThreads = 4;
// Two entries cover one pair. Going from frames 5 and 6 to 6 and 7, frame 6 is found again and
// only 7 is reduced, replacing 5.
constexpr std::size_t kCacheEntries = 2;

// Borrows the string's memory, so the string must stay alive and unchanged while the view is in
// use.
std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

Error short_output(const char* what, std::size_t got, std::uint64_t want) {
    return make_error(ErrorCode::Invalid, std::string("interpolation model ") + what + " holds " +
                                              std::to_string(got) + " values, expected " + std::to_string(want));
}

}  // namespace

Result<Interpolator> load_flow_model(const std::filesystem::path& model_path, ExecutionProvider provider) {
    auto bytes = read_file(model_path);
    if (!bytes) {
        Error e = std::move(bytes).error();
        e.message = model_path.string() + ": " + e.message;
        return e;
    }
    Interpolator interp;
    // Without a cut the model is kept whole and flow_path_ stays false, which selects the direct
    // path in interpolate_pair.
    if (auto cut = rewrite_flow_outputs(*bytes)) {
        interp.model_bytes_ = std::move(*cut);
        interp.flow_path_ = true;
    } else {
        interp.model_bytes_ = std::move(*bytes);
    }
    interp.model_path_ = model_path;
    interp.provider_ = provider;
    interp.cache_.reserve(kCacheEntries);
    // A CPU session has no fixed dimensions and can open before the frame size is known. Other
    // providers wait for interpolator_session, which needs the padded size.
    if (provider == ExecutionProvider::Cpu) {
        auto session = load_session(model_path, as_bytes(interp.model_bytes_), ExecutionProvider::Cpu, {}, kCpuThreads);
        if (!session) return std::move(session).error();
        interp.session_ = std::move(*session);
    }
    return interp;
}

// The returned pointer refers to a member of interp, so it must not be used after interp is moved
// or destroyed.
Result<InferenceSession*> interpolator_session(Interpolator& interp, std::uint64_t pw, std::uint64_t ph) {
    // A CPU session serves every size; any other was opened with H and W fixed and fits only the
    // size recorded beside it.
    if (interp.session_ && (interp.provider_ == ExecutionProvider::Cpu ||
                            (interp.session_width_ == pw && interp.session_height_ == ph))) {
        return &*interp.session_;
    }
    const auto bytes = as_bytes(interp.model_bytes_);
    Result<InferenceSession> opened = make_error(ErrorCode::Other, "not opened");
    if (interp.provider_ == ExecutionProvider::Cpu) {
        opened = load_session(interp.model_path_, bytes, ExecutionProvider::Cpu, {}, kCpuThreads);
    } else {
        const std::vector<DimOverride> overrides = {{"H", static_cast<std::int64_t>(ph)},
                                                    {"W", static_cast<std::int64_t>(pw)}};
        opened = load_session(interp.model_path_, bytes, interp.provider_, overrides, std::nullopt);
        if (!opened) {
            log::line("flow CoreML session (" + std::to_string(pw) + "x" + std::to_string(ph) +
                      ") fell back to CPU: " + opened.error().message);
            // Recorded before the second attempt, so later calls go straight to the CPU and do not
            // try the failed provider again.
            interp.provider_ = ExecutionProvider::Cpu;
            opened = load_session(interp.model_path_, bytes, ExecutionProvider::Cpu, {}, kCpuThreads);
        }
    }
    if (!opened) return std::move(opened).error();
    // The run count and time belong to the session record, so replacing it drops the totals of the
    // previous one.
    interp.session_ = std::move(*opened);
    interp.session_width_ = pw;
    interp.session_height_ = ph;
    return &*interp.session_;
}

// The scale is not part of the cache key, so one Interpolator must keep to one frame size: 960 x
// 539 at scale 1 and 1920 x 1080 at scale 2 both pad to 960 x 576.
std::vector<float> reduce_for_flow(Interpolator& interp, SourceFrame frame, std::uint32_t scale, std::uint64_t pw,
                                   std::uint64_t ph) {
    // Keyed by the stream position: a frame's values never change within a job, while a hash of a
    // few samples would let two different frames share one entry and turn motion into a cross-fade.
    for (const auto& entry : interp.cache_) {
        if (entry.index == frame.index && entry.padded_width == pw && entry.padded_height == ph) return entry.values;
    }
    auto reduced = reduce_planar_padded(frame.image, scale, pw, ph);
    // Entries are appended and a hit does not move them, so the front is the one stored longest
    // ago.
    if (interp.cache_.size() >= kCacheEntries) interp.cache_.erase(interp.cache_.begin());
    interp.cache_.push_back({frame.index, pw, ph, reduced});
    return reduced;
}

Result<Interpolator> open_interpolator(const std::filesystem::path& model_path, ExecutionProvider provider,
                                       std::uint64_t width, std::uint64_t height) {
    auto interp = load_flow_model(model_path, provider);
    if (!interp) return interp;
    const auto size = padded_model_size(width, height, interp->flow_path());
    // Opening here reports a session failure before the first pair is interpolated. On the CPU
    // this just returns the session load_flow_model opened.
    auto session = interpolator_session(*interp, size.width, size.height);
    if (!session) return std::move(session).error();
    return interp;
}

Result<Image> interpolate_pair(Interpolator& interp, SourceFrame first, SourceFrame second, float t) {
    if (t <= 0.00001f) return first.image;
    if (t >= 0.99999f) return second.image;
    if (first.image == second.image) return first.image;  // NaN never matches

    const std::uint64_t width = first.image.width();
    const std::uint64_t height = first.image.height();
    // Everything below takes its dimensions from the first frame and applies them to both.
    if (auto ok = check_image_size(second.image, "second frame", width, height); !ok) return std::move(ok).error();
    const auto size = padded_model_size(width, height, interp.flow_path_);
    const std::uint64_t pw = size.width;
    const std::uint64_t ph = size.height;
    const std::uint64_t plane = pw * ph;

    if (!interp.flow_path_) {
        const auto in0 = to_planar_padded(first.image, pw, ph);
        const auto in1 = to_planar_padded(second.image, pw, ph);
        auto session = interpolator_session(interp, pw, ph);
        if (!session) return std::move(session).error();
        auto out = run_frame_pair(**session, in0, in1, t, pw, ph);
        if (!out) return std::move(out).error();
        // Dividing the size gives the same answer as comparing with 3 * plane: 11 values for a
        // plane of 4 give 3 < 4 and are refused.
        if (out->size() / 3 < plane) return short_output("output", out->size(), 3 * plane);
        Image result(width, height);
        const std::span<float> values = result.mutable_values();
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                for (std::uint64_t k = 0; k < 3; ++k) {
                    // Converts separate padded colour planes to interleaved pixels and leaves out
                    // the padding on the right and at the bottom. With width 100 and pw 128,
                    // channel 1 of pixel x = 2, y = 1 moves from plane + 130 to 307.
                    values[(y * width + x) * 3 + k] = (*out)[k * plane + y * pw + x];
                }
            }
        }
        return result;
    }

    const std::uint32_t scale = flow_scale(width * height);
    // Both results are copies, so the cache entry of the first frame may be evicted while the
    // second is reduced.
    const auto r0 = reduce_for_flow(interp, first, scale, pw, ph);
    const auto r1 = reduce_for_flow(interp, second, scale, pw, ph);
    auto session = interpolator_session(interp, pw, ph);
    if (!session) return std::move(session).error();
    auto outputs = run_frame_pair_two_outputs(**session, r0, r1, t, pw, ph);
    if (!outputs) return std::move(outputs).error();
    const auto& [flow, mask] = *outputs;
    // The flow has four planes of the padded size and the mask one; both are checked before the
    // warp reads them.
    if (flow.size() / 4 < plane) return short_output("flow output", flow.size(), 4 * plane);
    if (mask.size() < plane) return short_output("mask output", mask.size(), plane);
    Image result;
    // The flow was computed on reduced frames, so the scale goes along with it to the warp, which
    // works on the full-size images.
    const FlowField field{flow, mask, pw, ph, scale};
    if (auto ok = warp_blend_parallel(result, field, first.image, second.image); !ok) return std::move(ok).error();
    return result;
}

}  // namespace qrv::engine

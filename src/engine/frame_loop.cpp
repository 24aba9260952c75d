/*
 * Drives a job from decoder to encoder. Each decoded frame is converted to floats, optionally
 * upscaled and face-restored, then held until its successor is ready, because output between two
 * source frames may need both. The resulting frames are converted back to bytes and sent on, with
 * progress reported along the way. Buffers, model state, counters and the encoder live in the
 * shared context, so the steps must run one after another in source order.
 */
#include "engine/frame_loop.h"

#include <cstdio>

#include "base/log.h"
#include "engine/interpolation_plan.h"
#include "engine/job_plan.h"
#include "engine/overlapped_engine.h"
#include "engine/parallel_chunks.h"
#include "engine/upscale_progress.h"

namespace qrv::engine {

Result<std::optional<FloatFrame>> process_frame(FrameLoopContext& c) {
    auto bytes = media::next_decoded_frame(*c.decoder);
    if (!bytes) return bytes.error();
    // An empty optional inside a successful result means the stream has ended; errors left above.
    if (!*bytes) return std::optional<FloatFrame>{};
    const std::size_t values = c.width * c.height * 3;
    // The conversion handles only the common prefix, so a short frame would otherwise leave old
    // values of the previous one in c.current.
    if ((*bytes)->size() != values || c.current.size() != values) {
        return make_error(ErrorCode::Invalid, "decoded frame has " + std::to_string((*bytes)->size()) +
                                                  " bytes, expected " + std::to_string(values));
    }
    bytes_to_floats_parallel(c.current, chunk_length(values, processor_count()), **bytes);

    FloatFrame result;
    if (c.sessions == nullptr || c.sessions->empty()) {
        // Copied, not moved: c.current is refilled for the next frame and must keep its size.
        result = c.current;
    } else if (c.kind == ModelKind::Overlapped) {
        auto upscaled = upscale_overlapped(c.current, c.width, c.height, c.grid, *c.sessions);
        if (!upscaled) return upscaled.error();
        result = std::move(*upscaled);
    } else {
        // The recurrent state in the context is passed from call to call, and only the first
        // session is used; the overlapped path receives all of them.
        auto upscaled = upscale_next_recurrent(c.recurrent, c.current, c.width, c.height, c.model_scale, c.tile_side,
                                               c.grid, (*c.sessions)[0]);
        if (!upscaled) return upscaled.error();
        result = std::move(*upscaled);
    }
    // Face recovery, interpolation and encoding work with the output size, so a mismatch stops
    // here. Without a model this also requires the output size to equal the input size.
    if (result.size() != c.out_width * c.out_height * 3) {
        return make_error(ErrorCode::Invalid, "model output has " + std::to_string(result.size()) +
                                                  " values, expected " +
                                                  std::to_string(c.out_width * c.out_height * 3));
    }
    // Runs before interpolation, so face tracks advance once per source frame, not once per output
    // frame.
    if (c.faces != nullptr) {
        auto restored = restore_faces(*c.faces, result, c.out_width, c.out_height, c.face_strength);
        if (!restored) return restored.error();
        c.faces_restored += *restored;
    }
    return std::optional<FloatFrame>{std::move(result)};
}

Status emit_frame(FrameLoopContext& c, const FloatFrame& frame) {
    const std::size_t size = c.out_width * c.out_height * 3;
    media::FrameBuffer buffer = media::take_encoder_buffer(*c.encoder, size);
    floats_to_bytes_parallel(buffer, chunk_length(size, processor_count()), frame);
    if (auto sent = media::send_encoder_frame(*c.encoder, std::move(buffer)); !sent) return sent;
    // Counted after the send succeeded, so a refused frame is not included.
    const std::uint64_t n = ++c.frames_written;
    if (is_progress_frame(n) && c.events != nullptr) {
        const double elapsed =
            std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count());
        const double fps = static_cast<double>(n) / elapsed;
        // With 300 frames expected and 100 written in 20 seconds, fps is 5 and the estimate is 200
        // / 5 = 40 seconds. An unknown total gives 0, and the comparison keeps the unsigned
        // subtraction from wrapping once n passes the estimate.
        const double eta = c.expected_frames == 0
                               ? 0.0
                               : static_cast<double>(c.expected_frames > n ? c.expected_frames - n : 0) / fps;
        emit_progress(*c.events, c.job_id, n, c.expected_frames, fps, eta, "processing");
    }
    return {};
}

// Errors and cancellation return without finishing the encoder; that happens only after the last
// source frame's steps are written.
Status run_frame_loop(FrameLoopContext& c) {
    auto first = process_frame(c);
    if (!first) return first.error();
    if (!*first) {
        // A stream that ended cleanly without a single frame is not a video we can enhance.
        return make_error(ErrorCode::Invalid, "No video frames could be read from the input");
    }
    FloatFrame previous = std::move(**first);
    // Index of the source frame held in previous, which starts the current interval.
    std::uint64_t i = 0;
    c.source_frames_read = 1;
    for (;;) {
        if (c.cancel.is_cancelled()) return cancelled_error();
        auto next = process_frame(c);
        if (!next) return next.error();
        if (*next) ++c.source_frames_read;
        // Steps of 0 and 0.5 would write the held frame and then a midpoint; an interval without
        // steps writes nothing.
        for (const float t : interval_time_steps(i, c.ratio)) {
            if (c.cancel.is_cancelled()) return cancelled_error();
            // The held frame is repeated when t is 0, when no interpolator is set, or after the
            // last source frame, where there is nothing to blend towards.
            if (*next && t > 0 && c.interpolator != nullptr) {
                auto mid = interpolate_pair(*c.interpolator, SourceFrame{previous, i}, SourceFrame{**next, i + 1},
                                            c.out_width, c.out_height, t);
                if (!mid) return mid.error();
                if (auto s = emit_frame(c, *mid); !s) return s;
            } else if (auto s = emit_frame(c, previous); !s) {
                return s;
            }
        }
        if (!*next) {
            if (c.faces != nullptr) {
                const auto& session = c.faces->restorer_session();
                // The mean over restorer runs; a video without faces has no runs and would divide
                // by zero.
                const double per_face = session.runs == 0 ? 0.0 : session.total_ms / static_cast<double>(session.runs);
                char line[160];
                std::snprintf(line, sizeof line, "face recovery: %llu faces in %llu source frames (%llu out), %.0f ms per face",
                              static_cast<unsigned long long>(c.faces_restored),
                              static_cast<unsigned long long>(c.source_frames_read),
                              static_cast<unsigned long long>(c.frames_written), per_face);
                log::line(line);
            }
            // The encoder is moved from, so the context cannot emit further frames after this.
            return media::finish_encoder(std::move(*c.encoder));
        }
        // Moved only after the whole interval is written, since its steps read both frames.
        previous = std::move(**next);
        ++i;
    }
}

}  // namespace qrv::engine

#include "jobs/frame_loop.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "engine/interpolation_plan.h"
#include "engine/overlapped_engine.h"
#include "engine/parallel_chunks.h"
#include "jobs/job_plan.h"
#include "media/decoder.h"
#include "media/encoder.h"
#include "media/stream_facts.h"

namespace qrv::jobs {
using Clock = std::chrono::steady_clock;

std::optional<Error> truncation_error(std::uint64_t frames_read, std::uint64_t frames_expected, bool exact) {
    // Probed counts can be a frame or two off (rounded durations); a cut file misses far more.
    const std::uint64_t slack = exact ? 0 : std::max<std::uint64_t>(2, frames_expected / 20);
    if (frames_expected == 0 || frames_read + slack >= frames_expected) return std::nullopt;
    return make_error(ErrorCode::Invalid, "The input video ended early: only " + std::to_string(frames_read) + " of " +
                                              std::to_string(frames_expected) + " expected frames could be read");
}

namespace {

// The frames of the span's end; else no limit.
std::uint64_t planned_source_frames(const ExportRun& run) {
    if (!run.span.end) return std::numeric_limits<std::uint64_t>::max();
    return *run.span.end > run.span.first ? *run.span.end - run.span.first : 0;
}

// A span's output holds exactly the frames its source frames make; any other count is a fault.
Status check_planned_frames(const ExportRun& run, const ExtraSteps& steps, const ExportCounts& counts) {
    if (!run.span.end) return {};
    const std::uint64_t planned = expected_output_frames(planned_source_frames(run), steps.ratio);
    if (counts.frames_written == planned) return {};
    return make_error(ErrorCode::Invalid, "The export made " + std::to_string(counts.frames_written) + " frames where " +
                                              std::to_string(planned) + " were planned");
}

class Loop {
public:
    Loop(const ExportRun& run, MainModel& model, const ExtraSteps& steps, ExportCounts& counts,
         media::ThreadedDecoder& decoder, media::ThreadedEncoder& encoder)
        : run_(run), model_(model), steps_(steps), counts_(counts), decoder_(decoder), encoder_(encoder),
          tile_control_{run.cancel, run.on_tile} {}

    Status run();

private:
    // The next source frame through the model into `out`: false at the end of the stream.
    Result<bool> process_frame(engine::Image& out);
    // `frame` as encoder bytes.
    media::FrameBuffer to_bytes(const engine::Image& frame);
    Status emit_bytes(media::FrameBuffer&& bytes);
    void log_faces() const;

    const ExportRun& run_;
    MainModel& model_;
    const ExtraSteps& steps_;
    ExportCounts& counts_;
    media::ThreadedDecoder& decoder_;
    media::ThreadedEncoder& encoder_;
    // Full-size buffers kept for the whole job: no frame pays for fresh pages.
    engine::Image current_;
    engine::OverlapScratch scratch_;
    engine::RecurrentState recurrent_;
    const engine::TileControl tile_control_;
    Clock::time_point start_ = Clock::now();
};

Result<bool> Loop::process_frame(engine::Image& out) {
    if (counts_.source_frames_read >= std::min(run_.max_source_frames, planned_source_frames(run_))) return false;
    auto bytes = media::next_decoded_frame(decoder_);
    if (!bytes) return bytes.error();
    if (!*bytes) {
        const bool span = run_.span.end.has_value();
        const std::uint64_t expected = span ? planned_source_frames(run_) : run_.expected_source_frames;
        if (auto short_read = truncation_error(counts_.source_frames_read, expected, span)) return *short_read;
        return false;
    }
    const std::size_t values = run_.width * run_.height * 3;
    if ((*bytes)->size() != values) {
        return make_error(ErrorCode::Invalid, "decoded frame has " + std::to_string((*bytes)->size()) +
                                                  " bytes, expected " + std::to_string(values));
    }
    ++counts_.source_frames_read;
    current_.resize(run_.width, run_.height);
    engine::bytes_to_floats_parallel(current_.mutable_values(), engine::chunk_length(values, engine::processor_count()),
                                     **bytes);

    if (model_.sessions.empty()) {
        out = current_;
    } else if (model_.kind == ModelKind::Overlapped) {
        auto done =
            engine::upscale_overlapped_into(current_, model_.grid, model_.sessions, scratch_, out, tile_control_);
        if (!done) return done.error();
    } else {
        auto done = engine::upscale_next_recurrent_into(recurrent_, current_, model_.scale, model_.tile_side,
                                                        model_.grid, model_.sessions[0], out, tile_control_);
        if (!done) return done.error();
    }
    // The encoder was started for this size: a front end whose scale and grid disagree must not
    // send it a picture of another.
    if (auto ok = engine::check_image_size(out, "model output", run_.out_width, run_.out_height); !ok) {
        return ok.error();
    }
    if (steps_.faces != nullptr) {
        auto restored = engine::restore_faces(*steps_.faces, out, steps_.face_strength);
        if (!restored) return restored.error();
        counts_.faces_restored += *restored;
    }
    return true;
}

media::FrameBuffer Loop::to_bytes(const engine::Image& frame) {
    const std::size_t size = frame.values().size();
    media::FrameBuffer buffer = media::take_encoder_buffer(encoder_, size);
    engine::floats_to_bytes_parallel(buffer, engine::chunk_length(size, engine::processor_count()), frame.values());
    return buffer;
}

Status Loop::emit_bytes(media::FrameBuffer&& bytes) {
    if (auto sent = media::send_encoder_frame(encoder_, std::move(bytes)); !sent) return sent;
    const std::uint64_t n = ++counts_.frames_written;
    if (run_.on_frame) run_.on_frame(n, std::chrono::duration<double>(Clock::now() - start_).count());
    return {};
}

void Loop::log_faces() const {
    if (steps_.faces == nullptr) return;
    const auto& session = steps_.faces->restorer_session();
    const double per_face = session.runs == 0 ? 0.0 : session.total_ms / static_cast<double>(session.runs);
    char line[160];
    std::snprintf(line, sizeof line, "face recovery: %llu faces in %llu source frames (%llu out), %.0f ms per face",
                  static_cast<unsigned long long>(counts_.faces_restored),
                  static_cast<unsigned long long>(counts_.source_frames_read),
                  static_cast<unsigned long long>(counts_.frames_written), per_face);
    log::line(line);
}

// The encoder bytes of a frame, converted on a thread of its own while the caller goes on.
class BackgroundBytes {
public:
    template <typename Convert>
    explicit BackgroundBytes(Convert convert) {
        try {
            thread_ = std::jthread([this, convert] { bytes_ = convert(); });
        } catch (const std::system_error&) {
            bytes_ = convert();  // no thread to spare: convert now
        }
    }
    media::FrameBuffer take() {
        if (thread_.joinable()) thread_.join();
        return std::move(bytes_);
    }

private:
    media::FrameBuffer bytes_;
    std::jthread thread_;
};

Status Loop::run() {
    if (run_.max_source_frames == 0) return {};
    // Two full-size frames swap roles each step.
    engine::Image previous, next;
    auto first = process_frame(previous);
    if (!first) return first.error();
    if (!*first) {
        // A stream that ended cleanly without a single frame is not a video we can enhance.
        return make_error(ErrorCode::Invalid, "No video frames could be read from the input");
    }
    for (std::uint64_t i = 0;; ++i) {
        if (run_.cancel.is_cancelled()) return cancelled_error();
        const std::vector<float> steps = engine::interval_time_steps(i, steps_.ratio);
        // When the interval's first output is surely `previous` itself, its bytes are made while the
        // next frame runs through the model; it is still sent only after the cancel check below.
        std::optional<BackgroundBytes> early;
        if (!steps.empty() && (steps.front() <= 0 || steps_.interpolator == nullptr)) {
            early.emplace([this, &previous] { return to_bytes(previous); });
        }
        auto more = process_frame(next);
        std::optional<media::FrameBuffer> ready;
        if (early) ready = early->take();
        if (!more) return more.error();
        for (const float t : steps) {
            if (run_.cancel.is_cancelled()) return cancelled_error();
            if (*more && t > 0 && steps_.interpolator != nullptr) {
                auto mid = engine::interpolate_pair(*steps_.interpolator, engine::SourceFrame{previous, i},
                                                    engine::SourceFrame{next, i + 1}, t);
                if (!mid) return mid.error();
                if (auto s = emit_bytes(to_bytes(*mid)); !s) return s;
            } else {
                media::FrameBuffer bytes = ready ? std::move(*ready) : to_bytes(previous);
                ready.reset();
                if (auto s = emit_bytes(std::move(bytes)); !s) return s;
            }
        }
        if (!*more) {
            log_faces();
            return {};
        }
        std::swap(previous, next);
    }
}

// Starts both children, runs the loop and finishes the file; the children are gone on return.
Status encode_part(const ExportRun& run, const media::SourceFile& source, MainModel& model, const ExtraSteps& steps,
                   ExportCounts& counts, const PartFile& part, Clock::time_point& started) {
    media::EncoderSettings settings = run.encoder;
    settings.span = run.span;
    settings.output_path = part.path().string();
    settings.output_file = part.fd();
    settings.source_file = source.fd();
    settings.source_format = run.source_input.format;
    auto decoder = media::spawn_decoder(source, run.source_input, run.width, run.height, run.span, run.filters,
                                        run.encoder.picture);
    if (!decoder) return decoder.error();
    media::ThreadedDecoder threaded_decoder = media::start_decoder_thread(std::move(*decoder));
    auto encoder = media::spawn_encoder(settings);
    if (!encoder) return encoder.error();
    media::ThreadedEncoder threaded_encoder = media::start_encoder_thread(std::move(*encoder));

    started = Clock::now();
    Loop loop(run, model, steps, counts, threaded_decoder, threaded_encoder);
    if (auto s = loop.run(); !s) {
        // Stop ffmpeg (encoder first) before anyone removes what it was writing.
        { media::ThreadedEncoder drop = std::move(threaded_encoder); }
        return s;
    }
    // The decoder may still run when the frame limit stopped the loop; dropping it stops it.
    { media::ThreadedDecoder drop = std::move(threaded_decoder); }
    return media::finish_encoder(std::move(threaded_encoder));
}

}  // namespace

Status run_export(const ExportRun& run, const media::SourceFile& source, PartFile& part, MainModel& model,
                  const ExtraSteps& steps, ExportCounts& counts) {
    auto started = Clock::now();
    Status done = encode_part(run, source, model, steps, counts, part, started);
    if (done) done = check_planned_frames(run, steps, counts);
    // ffmpeg exits 0 after some write failures, leaving a file that does not play: count what it
    // holds, when the name still leads to it.
    if (done) done = part.check_intact();
    if (done) done = media::check_encoded_frames(part.path(), counts.frames_written);
    if (done) done = part.commit();
    if (!done) {
        part.discard();
        // An interrupt reaches ffmpeg too (same process group): report the cancel, not its death.
        if (run.cancel.is_cancelled()) return cancelled_error();
        return done;
    }
    counts.elapsed_secs = std::chrono::duration<double>(Clock::now() - started).count();
    return {};
}

}  // namespace qrv::jobs

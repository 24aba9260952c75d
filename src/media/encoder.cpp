#include "media/encoder.h"

#include "base/log.h"
#include "media/ffmpeg_args.h"
#include "media/tool_location.h"
#include "platform/pipe_io.h"
#include "platform/process.h"

namespace qrv::media {

namespace {

// Frames written before ffmpeg reports progress are kept for a restart with another encoder, up to
// this many bytes; beyond them the export cannot be restarted without them.
constexpr std::size_t kMostUnconfirmedBytes = std::size_t{256} << 20;

// A full disk is named as such, whatever step of ffmpeg hit it.
std::optional<Error> disk_full(const std::optional<std::string>& errors) {
    if (errors && errors->find("No space left on device") != std::string::npos) {
        return make_error(ErrorCode::DiskFull, "No space left on device");
    }
    return std::nullopt;
}

// ffmpeg running the export line with `kind`. Its progress report goes to standard output: the first
// comes only once every encoder has opened and the file is begun.
Result<platform::ChildProcess> start_ffmpeg(VideoEncoder kind, const EncoderSettings& settings,
                                            const std::optional<std::filesystem::path>& tool_dir) {
    auto command = tool_command("ffmpeg", tool_dir);
    if (!command) return command.error();
    command->args = {"-progress", "pipe:1"};
    const auto args = export_args(kind, settings);
    command->args.insert(command->args.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.in = platform::Stdio::Pipe;
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Pipe;
    options.files = export_files(settings);
    auto child = platform::ChildProcess::spawn(command->argv(), options);
    if (!child) return child.error();
    platform::widen_pipe(child->stdin_pipe().get(), std::size_t{1} << 20);
    return std::move(*child);
}

}  // namespace

// Declaration order matters for the drop: the frame pipe closes, then ffmpeg is killed and reaped,
// then the drains of its outputs stop.
struct Encoder::State {
    State(platform::ChildProcess&& process, VideoEncoder used, const EncoderSettings& export_settings,
          const std::optional<std::filesystem::path>& tools)
        : errors(std::move(process.stderr_pipe())),
          progress(std::move(process.stdout_pipe()), 0),
          child(std::move(process)),
          in(std::move(child.stdin_pipe())),
          kind(used),
          settings(export_settings),
          tool_dir(tools) {}

    // The kept error output once ffmpeg has been reaped.
    std::optional<std::string> error_text() {
        if (!child.is_reaped()) return std::nullopt;
        return stderr_text_of(errors.finish());
    }

    // Keeps a copy of `frame` while ffmpeg has not shown that its encoder opened.
    void hold(std::span<const std::uint8_t> frame) {
        if (!may_restart) return;
        if (progress.has_output() || unconfirmed_bytes + frame.size() > kMostUnconfirmedBytes) {
            may_restart = false;
            unconfirmed = {};
            return;
        }
        unconfirmed.emplace_back(frame.begin(), frame.end());
        unconfirmed_bytes += frame.size();
    }

    // Closes the input, waits for ffmpeg and gives its error for a failed write.
    Error write_failure(const Error& write_error) {
        in.reset();
        (void)child.wait();
        auto text = error_text();
        if (auto full = disk_full(text)) return *full;
        return make_error(ErrorCode::Process, "encoder failed: " + (text ? *text : write_error.message));
    }

    platform::OutputTail errors;
    platform::OutputTail progress;
    platform::ChildProcess child;
    UniqueFd in;
    VideoEncoder kind;
    EncoderSettings settings;
    std::optional<std::filesystem::path> tool_dir;
    // Copies of the frames written so far, while a restart may still need them.
    std::vector<FrameBuffer> unconfirmed;
    std::size_t unconfirmed_bytes = 0;
    bool may_restart = true;  // not restarted yet, and every frame written is still at hand
};

namespace {

// After ffmpeg ended unable to open its video encoder (before it encoded anything): ffmpeg started
// again, once, with the kind chosen instead, and every frame written so far written to it. False
// when that does not apply: the encoder opened, it failed otherwise, it was restarted already, the
// frames were let go, or nothing else is left to choose. Fails with the new run's error.
Result<bool> restart_after_failed_open(std::unique_ptr<Encoder::State>& state) {
    Encoder::State& failed = *state;
    const auto errors = failed.error_text();
    if (!failed.may_restart || !errors || !video_encoder_failed_to_open(*errors)) return false;
    failed.may_restart = false;
    const VideoEncoder next = choose_video_encoder_again(failed.kind);
    if (next == failed.kind) return false;
    log::warn("ffmpeg could not open the video encoder (" + std::string(video_encoder_name(failed.kind)) +
              "); encoding with " + std::string(video_encoder_name(next)) + " instead: " + *errors);
    auto child = start_ffmpeg(next, failed.settings, failed.tool_dir);
    if (!child) return child.error();
    auto restarted = std::make_unique<Encoder::State>(std::move(*child), next, failed.settings, failed.tool_dir);
    restarted->may_restart = false;
    const std::vector<FrameBuffer> frames = std::move(failed.unconfirmed);
    state = std::move(restarted);
    for (const FrameBuffer& frame : frames) {
        if (auto written = platform::write_all(state->in.get(), frame); !written) {
            return state->write_failure(written.error());
        }
    }
    return true;
}

}  // namespace

struct ThreadedEncoder::Outcome {
    std::optional<Encoder> encoder;  // a clean end: the encoder comes back
    std::optional<Error> error;      // the write failure that stopped the writer
    bool panicked = false;
};

Encoder::Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

Result<Encoder> spawn_encoder(const EncoderSettings& settings, const EncoderTools& tools) {
    const VideoEncoder kind = tools.encoder ? *tools.encoder : choose_video_encoder();
    auto child = start_ffmpeg(kind, settings, tools.tool_dir);
    if (!child) return child.error();
    return Encoder(std::make_unique<Encoder::State>(std::move(*child), kind, settings, tools.tool_dir));
}

Status encoder_write_frame(Encoder& encoder, std::span<const std::uint8_t> frame) {
    auto& s = *encoder.state_;
    if (!s.in) return make_error(ErrorCode::Process, "encoder stdin");
    s.hold(frame);
    auto written = platform::write_all(s.in.get(), frame);
    if (written) return {};
    Error failure = s.write_failure(written.error());
    auto restarted = restart_after_failed_open(encoder.state_);
    if (!restarted) return restarted.error();
    if (*restarted) return {};
    return failure;
}

namespace {

// Closes the input (ffmpeg finishes the file) and judges how ffmpeg ended.
Status finish_ffmpeg(Encoder::State& s) {
    s.in.reset();
    auto status = s.child.wait();
    if (!status) return status.error();
    const auto errors = s.error_text();
    if (auto full = disk_full(errors)) return *full;
    if (!status->success()) {
        return make_error(ErrorCode::Process, "encoder exited with " + status->describe() + ": " + errors.value_or(""));
    }
    // ffmpeg exits 0 when it could not finish the file; such a file does not play.
    if (errors && errors->find("Error writing trailer") != std::string::npos) {
        return make_error(ErrorCode::Process, "encoder could not finish the file: " + *errors);
    }
    return {};
}

}  // namespace

Status wait_encoder(Encoder&& encoder) {
    Encoder owned = std::move(encoder);  // reaped when this returns, whatever happens
    Status ended = finish_ffmpeg(*owned.state_);
    if (ended) return ended;
    auto restarted = restart_after_failed_open(owned.state_);
    if (!restarted) return restarted.error();
    return *restarted ? finish_ffmpeg(*owned.state_) : ended;
}

std::optional<std::string> child_stderr_text(Encoder& encoder) { return encoder.state_->error_text(); }

ThreadedEncoder& ThreadedEncoder::operator=(ThreadedEncoder&& other) noexcept {
    if (this != &other) {
        stop();
        frames_ = std::move(other.frames_);
        returns_ = std::move(other.returns_);
        outcome_ = std::move(other.outcome_);
        thread_ = std::move(other.thread_);
        joined_ = other.joined_;
        frames_open_ = other.frames_open_;
    }
    return *this;
}

ThreadedEncoder::~ThreadedEncoder() { stop(); }

void ThreadedEncoder::stop() noexcept {
    // The writer still writes what is queued, then hands the encoder back; dropping it here kills
    // and reaps ffmpeg. The writer's error, if any, is nobody's business any more.
    if (frames_) frames_->close();
    if (thread_.joinable()) thread_.join();
    if (outcome_) outcome_->encoder.reset();
}

ThreadedEncoder start_encoder_thread(Encoder&& encoder) {
    ThreadedEncoder handle;
    handle.frames_ = std::make_shared<Channel<FrameBuffer>>(2);
    handle.returns_ = std::make_shared<Channel<FrameBuffer>>(3);
    handle.outcome_ = std::make_shared<ThreadedEncoder::Outcome>();
    handle.thread_ = std::thread([owned = std::move(encoder), frames = handle.frames_, returns = handle.returns_,
                                  outcome = handle.outcome_]() mutable noexcept {
        try {
            while (auto buffer = frames->recv()) {
                auto written = encoder_write_frame(owned, *buffer);
                if (!written) {
                    outcome->error = std::move(written).error();
                    break;
                }
                (void)returns->try_send(std::move(*buffer));
            }
            if (!outcome->error) outcome->encoder = std::move(owned);
        } catch (...) {
            outcome->panicked = true;
        }
        // The job's next send fails at once instead of waiting on a writer that is gone.
        frames->close();
        returns->close();
    });
    return handle;
}

FrameBuffer take_encoder_buffer(ThreadedEncoder& encoder, std::size_t size) {
    if (auto buffer = encoder.returns_->try_recv()) {
        buffer->resize(size);
        return std::move(*buffer);
    }
    return FrameBuffer(size, 0);
}

namespace {
// The writer's result once joined: its error, a panic, or an encoder that ended without being asked.
Error writer_failure(ThreadedEncoder::Outcome& outcome);
}  // namespace

Status send_encoder_frame(ThreadedEncoder& encoder, FrameBuffer&& frame) {
    if (!encoder.frames_open_) return make_error(ErrorCode::Process, "encoder closed");
    if (encoder.frames_->send(std::move(frame))) return {};
    encoder.frames_open_ = false;
    encoder.frames_->close();
    if (encoder.joined_ || !encoder.thread_.joinable()) return make_error(ErrorCode::Process, "encoder pipe closed");
    encoder.thread_.join();
    encoder.joined_ = true;
    return writer_failure(*encoder.outcome_);
}

Status finish_encoder(ThreadedEncoder&& encoder) {
    ThreadedEncoder owned = std::move(encoder);
    owned.frames_open_ = false;
    owned.frames_->close();
    // A failed send has already joined the writer and reported why; never call that a success.
    if (owned.joined_) return writer_failure(*owned.outcome_);
    owned.thread_.join();
    owned.joined_ = true;
    auto& outcome = *owned.outcome_;
    if (outcome.panicked) return make_error(ErrorCode::Process, "encoder thread panicked");
    if (outcome.error) return *outcome.error;
    Encoder ending = std::move(*outcome.encoder);
    outcome.encoder.reset();
    return wait_encoder(std::move(ending));
}

namespace {
Error writer_failure(ThreadedEncoder::Outcome& outcome) {
    if (outcome.panicked) return make_error(ErrorCode::Process, "encoder thread panicked");
    if (outcome.error) return *outcome.error;
    outcome.encoder.reset();  // killed and reaped
    return make_error(ErrorCode::Process, "encoder exited unexpectedly");
}
}  // namespace

}  // namespace qrv::media

/*
 * Runs ffmpeg as a child process and cuts its standard output into whole RGB frames.
 * decoder_read_frame does the reading and, when the stream ends, waits for the child to learn
 * whether the end was genuine. For decoding ahead, start_decoder_thread moves the decoder into a
 * thread that sends filled buffers through one channel and takes used ones back through another.
 * next_decoded_frame is the consumer's side of both channels, and closing the frame channel is
 * what stops the reader.
 */
#include "media/decoder.h"

#include "media/ffmpeg_args.h"
#include "media/tool_location.h"
#include "platform/pipe_io.h"
#include "platform/process.h"

namespace qrv::media {

// Declaration order matters for the drop: the frame pipe closes, then ffmpeg is killed and reaped,
// then the error-output drain stops.
struct Decoder::State {
    // Members are initialised in declaration order: errors takes its pipe from process before
    // child takes over the rest, and out then takes its pipe from child. Reordering the fields
    // would break this.
    State(platform::ChildProcess&& process, std::size_t size, const SourceFile& source)
        : source_path(source.path()),
          errors(std::move(process.stderr_pipe())),
          child(std::move(process)),
          out(std::move(child.stdout_pipe())),
          frame(size, 0),
          frame_size(size) {}

    std::filesystem::path source_path;  // for ffmpeg's error output, which names the passed file
    platform::OutputTail errors;
    platform::ChildProcess child;
    UniqueFd out;
    FrameBuffer frame;
    std::size_t frame_size;
    // Set when a read comes up short. Later reads then return false without touching the pipe, so
    // a bad exit is reported once.
    bool ended = false;
};

// These members are defined here because unique_ptr can destroy a State only where the type is
// complete.
Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

// A moved-from decoder has no state and reports 0.
std::size_t Decoder::frame_size() const noexcept { return state_ ? state_->frame_size : 0; }

Result<Decoder> spawn_decoder(const SourceFile& source, const SourceInput& input, std::uint64_t width,
                              std::uint64_t height,
                              const FrameSpan& span, const std::vector<std::string>& filters,
                              const SourcePicture& picture, const std::optional<std::filesystem::path>& tool_dir) {
    auto command = tool_command("ffmpeg", tool_dir);
    if (!command) return command.error();
    // The size is validated before the child starts, so a bad size leaves no process behind.
    auto size = rgb_frame_size(width, height);
    if (!size) return size.error();
    command->args = decoder_args(input, span, filters, picture);
    platform::SpawnOptions options;
    options.files = {source.fd()};
    options.in = platform::Stdio::Null;  // ffmpeg would otherwise take a typed "q" from the terminal
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Pipe;
    auto child = platform::ChildProcess::spawn(command->argv(), options);
    if (!child) return child.error();
    // Asks for a 1 MiB pipe so that ffmpeg and the reader switch less often. A 1920x1080 frame is
    // 6220800 bytes, so it still takes several fills. The result is ignored because decoding works
    // with a smaller pipe too.
    platform::widen_pipe(child->stdout_pipe().get(), std::size_t{1} << 20);
    return Decoder(std::make_unique<Decoder::State>(std::move(*child), *size, source));
}

Result<bool> decoder_read_frame(Decoder& decoder, FrameBuffer& buffer) {
    auto& s = *decoder.state_;
    buffer.resize(s.frame_size);
    if (s.ended) return false;
    if (!s.out) return make_error(ErrorCode::Process, "decoder stdout");
    auto read = platform::read_full(s.out.get(), buffer);
    if (!read) return read.error();
    if (*read == s.frame_size) return true;

    // End of the stream (a partial last frame is dropped). Only a clean exit means the whole
    // video was decoded; anything else must not pass for a shorter video.
    s.ended = true;
    s.out.reset();
    auto status = s.child.wait();
    // Collected after the child has exited, so ffmpeg's last lines can be part of the message.
    const std::string errors = name_source(stderr_text_of(s.errors.finish()).value_or(""), 0, s.source_path);
    if (!status) return status.error();
    if (!status->success()) {
        return make_error(ErrorCode::Process, "decoder exited with " + status->describe() + ": " + errors);
    }
    return false;
}

Result<FrameView> decoder_next_frame(Decoder& decoder) {
    auto& s = *decoder.state_;
    auto whole = decoder_read_frame(decoder, s.frame);
    if (!whole) return whole.error();
    // An empty view marks the end of the stream; errors travel separately in the Result.
    if (!*whole) return FrameView{};
    return FrameView{std::span<const std::uint8_t>(s.frame)};
}

ThreadedDecoder& ThreadedDecoder::operator=(ThreadedDecoder&& other) noexcept {
    if (this != &other) {
        // The current reader must be joined first, because assigning to a std::thread that is
        // still joinable terminates the program.
        stop();
        frames_ = std::move(other.frames_);
        returns_ = std::move(other.returns_);
        current_ = std::move(other.current_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

ThreadedDecoder::~ThreadedDecoder() { stop(); }

void ThreadedDecoder::stop() noexcept {
    // The reader notices at its next send, which now fails at once, then kills and reaps ffmpeg.
    if (frames_) frames_->close();
    if (thread_.joinable()) thread_.join();
}

ThreadedDecoder start_decoder_thread(Decoder&& decoder) {
    ThreadedDecoder handle;
    handle.frames_ = std::make_shared<Channel<ThreadedDecoder::Message>>(2);
    handle.returns_ = std::make_shared<Channel<FrameBuffer>>(3);
    // The thread holds its own references to both channels, so the handle can be moved while it
    // runs.
    handle.thread_ = std::thread([owned = std::move(decoder), frames = handle.frames_,
                                  returns = handle.returns_]() mutable noexcept {
        try {
            const std::size_t size = owned.frame_size();
            for (;;) {
                auto buffer = returns->try_recv();
                // A buffer is allocated only when no used one has come back, so the reader never
                // waits for the consumer here.
                if (!buffer) buffer.emplace(size, 0);
                auto whole = decoder_read_frame(owned, *buffer);
                if (!whole) {
                    frames->send(ThreadedDecoder::Message(std::move(whole).error()));
                    break;
                }
                // Leaves the loop at the end of the stream, or when send fails because the handle
                // has closed the channel.
                if (!*whole || !frames->send(ThreadedDecoder::Message(std::move(*buffer)))) break;
            }
        } catch (...) {
            frames->send(ThreadedDecoder::Message(make_error(ErrorCode::Other, "decoder thread failed")));
        }
        returns->close();
        { Decoder ending = std::move(owned); }  // killed if still running, and reaped
        // Closed last, so the consumer sees the end of the stream only after ffmpeg has been
        // reaped.
        frames->close();
    });
    return handle;
}

Result<FrameView> next_decoded_frame(ThreadedDecoder& decoder) {
    // The view lent by the previous call goes stale here. try_send does not wait, so handing the
    // buffer back cannot hold up the consumer.
    if (decoder.current_) {
        (void)decoder.returns_->try_send(std::move(*decoder.current_));
        decoder.current_.reset();
    }
    auto message = decoder.frames_->recv();
    // No message means that the channel is closed and drained, which is the end of the stream.
    if (!message) return FrameView{};
    if (!*message) return std::move(*message).error();
    decoder.current_ = std::move(**message);
    return FrameView{std::span<const std::uint8_t>(*decoder.current_)};
}

}  // namespace qrv::media

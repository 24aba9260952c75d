#pragma once
// An ffmpeg child encoding raw RGB frames from its standard input into the output file, written
// either directly (command line) or by a writer thread that encodes while the job computes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/result.h"
#include "media/codec_args.h"
#include "media/frame_pipe.h"
#include "media/video_encoder.h"

namespace qrv::media {

class Encoder;

// Where the encoder comes from; callers leave both empty. Tests point tool_dir at a fake ffmpeg.
struct EncoderTools {
    std::optional<std::filesystem::path> tool_dir;  // default: the program's folder
    std::optional<VideoEncoder> encoder;            // default: choose_video_encoder()
};

// Starts ffmpeg with export_args for `settings` and the process's encoder family (chosen on the
// first call). stdin is our pipe; stderr is drained and kept for failure messages; stdout carries
// ffmpeg's progress report, drained, whose first line tells that the video encoder opened. Fails
// with the missing-tool error or the OS start error. The output is written at settings.output_path,
// or into settings.output_file when one is given (passed to ffmpeg, which never opens the path
// then); the source's audio is read from settings.source_file.
// ffmpeg opens its video encoder only once the first frame has come; when it cannot (a driver or
// device gone since the choice), ffmpeg is started once more with choose_video_encoder_again's kind
// and given every frame written so far again (copies are kept until ffmpeg reports progress, up to
// 256 MiB), so the export goes on without losing a frame; a second failure is the export's.
[[nodiscard]] Result<Encoder> spawn_encoder(const EncoderSettings& settings, const EncoderTools& tools = {});

// A running ffmpeg encoder. Move-only; dropping one not waited for kills and reaps ffmpeg.
class Encoder {
public:
    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    ~Encoder();

    struct State;

private:
    explicit Encoder(std::unique_ptr<State> state);
    friend Result<Encoder> spawn_encoder(const EncoderSettings&, const EncoderTools&);
    friend Status encoder_write_frame(Encoder&, std::span<const std::uint8_t>);
    friend Status wait_encoder(Encoder&&);
    friend std::optional<std::string> child_stderr_text(Encoder&);
    std::unique_ptr<State> state_;
};

// Writes one whole frame. On a write failure (ffmpeg gone) closes its input, waits for it and fails
// with "encoder failed: {ffmpeg's error output}", or with the write error when there is none,
// unless ffmpeg was started again as spawn_encoder says. "encoder stdin" when the input is already
// closed.
[[nodiscard]] Status encoder_write_frame(Encoder& encoder, std::span<const std::uint8_t> frame);

// Closes the input (ffmpeg finishes the file) and waits. Fails with "encoder exited with {status}:
// {error output}" unless ffmpeg ended with exit code 0 (or, unable to open its video encoder, was
// started again as spawn_encoder says and that run did). The process is reaped either way.
[[nodiscard]] Status wait_encoder(Encoder&& encoder);

// ffmpeg's trimmed error output once it has ended and been reaped; nothing while it runs or when
// it wrote none.
[[nodiscard]] std::optional<std::string> child_stderr_text(Encoder& encoder);

// The job's handle on an encoder running in its writer thread (frame channel of 2; 3 emptied
// buffers come back for reuse). Dropping one not finished still writes the queued frames, then
// kills and reaps ffmpeg and joins the thread; removing the partial output is the caller's job.
class ThreadedEncoder {
public:
    ThreadedEncoder(ThreadedEncoder&&) noexcept = default;
    ThreadedEncoder& operator=(ThreadedEncoder&&) noexcept;
    ~ThreadedEncoder();

    struct Outcome;  // the writer's result, read after joining it

private:
    ThreadedEncoder() = default;
    void stop() noexcept;
    friend ThreadedEncoder start_encoder_thread(Encoder&&);
    friend FrameBuffer take_encoder_buffer(ThreadedEncoder&, std::size_t);
    friend Status send_encoder_frame(ThreadedEncoder&, FrameBuffer&&);
    friend Status finish_encoder(ThreadedEncoder&&);

    std::shared_ptr<Channel<FrameBuffer>> frames_;
    std::shared_ptr<Channel<FrameBuffer>> returns_;
    std::shared_ptr<Outcome> outcome_;  // written by the writer before it ends
    std::thread thread_;
    bool joined_ = false;
    bool frames_open_ = true;  // closed by this side (finish or a failed send)
};

// Moves the encoder into a new writer thread.
[[nodiscard]] ThreadedEncoder start_encoder_thread(Encoder&& encoder);

// A buffer of exactly `size` bytes: a returned one resized (new bytes zero) or a new zeroed one.
[[nodiscard]] FrameBuffer take_encoder_buffer(ThreadedEncoder& encoder, std::size_t size);

// Queues one filled frame, waiting while two are queued. When the writer has stopped, gives its
// error ("encoder failed: ..."), "encoder exited unexpectedly" or "encoder thread panicked";
// "encoder pipe closed" when it was already joined, "encoder closed" after the channel closed.
[[nodiscard]] Status send_encoder_frame(ThreadedEncoder& encoder, FrameBuffer&& frame);

// Closes the channel, lets the writer write what is queued, joins it and waits for ffmpeg: the
// writer's error first, else the result of wait_encoder.
[[nodiscard]] Status finish_encoder(ThreadedEncoder&& encoder);

}  // namespace qrv::media

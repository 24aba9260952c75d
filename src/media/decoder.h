#pragma once
// An ffmpeg child decoding a video into raw RGB frames on its standard output, read either
// directly (command line) or by a reader thread that decodes ahead (desktop job).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "media/codec_args.h"
#include "media/frame_pipe.h"
#include "media/source_file.h"
#include "media/source_picture.h"

namespace qrv::media {

class Decoder;
class ThreadedDecoder;

// Starts ffmpeg with decoder_args for the frames `span` names of `source` (frames of width x height
// after the filters; the upright size for a rotated source), read as `input` says (probe_input: the container and the
// video stream the probe found; passed file 0) and its pictures as `picture` says. Fails with the
// missing-tool error, an Invalid size, or the OS start error. `source` is borrowed for the call: ffmpeg keeps its own copy.
[[nodiscard]] Result<Decoder> spawn_decoder(const SourceFile& source, const SourceInput& input,
                                            std::uint64_t width, std::uint64_t height,
                                            const FrameSpan& span,
                                            const std::vector<std::string>& filters,
                                            const SourcePicture& picture = {},
                                            const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

// A running ffmpeg decoder (stdin /dev/null, stderr drained and its last lines kept). Move-only;
// dropping it before the end kills and reaps ffmpeg.
class Decoder {
public:
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    [[nodiscard]] std::size_t frame_size() const noexcept;

    struct State;

private:
    explicit Decoder(std::unique_ptr<State> state);
    friend Result<Decoder> spawn_decoder(const SourceFile&, const SourceInput&, std::uint64_t, std::uint64_t,
                                         const FrameSpan&, const std::vector<std::string>&,
                                         const SourcePicture&, const std::optional<std::filesystem::path>&);
    friend Result<bool> decoder_read_frame(Decoder&, FrameBuffer&);
    friend Result<FrameView> decoder_next_frame(Decoder&);
    std::unique_ptr<State> state_;
};

// Reads one whole frame into `buffer` (resized to the frame size). False at the end of a stream
// that ffmpeg ended with exit code 0 (a partial last frame is dropped). A decoder that ends
// otherwise, failing or killed part-way, gives "decoder exited with {status}: {its error output}"
// (the source named by its path)
// rather than a stream that merely looks short; a read error gives the OS error.
[[nodiscard]] Result<bool> decoder_read_frame(Decoder& decoder, FrameBuffer& buffer);

// As decoder_read_frame into the decoder's own buffer, lent until the next call.
[[nodiscard]] Result<FrameView> decoder_next_frame(Decoder& decoder);

// The job's handle on a decoder running in its reader thread, which decodes up to two frames ahead
// (frame channel of 2; 3 used buffers come back for reuse). Dropping it stops the reader, which
// kills and reaps ffmpeg, and joins the thread.
class ThreadedDecoder {
public:
    ThreadedDecoder(ThreadedDecoder&&) noexcept = default;
    ThreadedDecoder& operator=(ThreadedDecoder&&) noexcept;
    ~ThreadedDecoder();

    using Message = Result<FrameBuffer>;

private:
    ThreadedDecoder() = default;
    void stop() noexcept;
    friend ThreadedDecoder start_decoder_thread(Decoder&&);
    friend Result<FrameView> next_decoded_frame(ThreadedDecoder&);

    std::shared_ptr<Channel<Message>> frames_;
    std::shared_ptr<Channel<FrameBuffer>> returns_;
    std::optional<FrameBuffer> current_;
    std::thread thread_;
};

// Moves the decoder into a new reader thread.
[[nodiscard]] ThreadedDecoder start_decoder_thread(Decoder&& decoder);

// Hands the previously lent frame back and waits for the next one: a view valid until the next
// call, nothing at the end of the stream (and after an error), or the decoder's error.
[[nodiscard]] Result<FrameView> next_decoded_frame(ThreadedDecoder& decoder);

}  // namespace qrv::media

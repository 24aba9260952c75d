// Whatever ffprobe prints for a hostile video file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/frame_span.h"
#include "media/video_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto probe = qrv::media::parse_ffprobe_output(text);
    if (!probe) return 0;
    (void)qrv::media::is_playable(*probe);
    (void)qrv::media::frames_from_duration(probe->r_frame_rate, probe->duration);
    // The instants a range of a hostile stream hands to ffmpeg.
    const auto span = qrv::media::frame_span(*probe, probe->frames / 2, probe->frames);
    (void)qrv::media::frame_instant(span, span.first, true);
    (void)qrv::media::frame_instant(span, probe->frames, false, true);
    return 0;
}

#pragma once
// How many video frames an MP4 or QuickTime file holds, read from its own index (the "moov" box the
// muxer writes when it finishes) instead of demuxing the whole file with ffprobe: the first track
// whose handler is "vide", its samples listed in the sample size table, and of those only the ones
// whose bytes lie wholly inside the file.
//
//   if (auto frames = indexed_video_frames(fd)) ...;  // else count with ffprobe

#include <cstdint>
#include <optional>

namespace qrv::media {

// The frames of the first video track of the open file that lie inside it. Nothing when the file
// is not in the plain form ffmpeg's mp4 and mov muxers write (another container, no index or more
// than one, fragments, no video track, an index that contradicts itself) or cannot be read: the
// caller counts another way then. Reads with pread (the file position is left alone). Thread-safe.
[[nodiscard]] std::optional<std::uint64_t> indexed_video_frames(int fd);

}  // namespace qrv::media

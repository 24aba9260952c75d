#pragma once
// The make_proxy command: a playable MP4 copy of a source the web view cannot decode, kept in
// <app data>/proxies under a name derived from the source's path text, size and modification
// second. Proxy encodes run one at a time in the process (one lock for the whole build); a caller
// that waited for the lock gets the proxy just built without encoding again.
//
// source -> (cache lookup) -> lock -> lookup again -> ffprobe -> ffmpeg into "<key>.part.mp4"
//        -> rename to "<key>.mp4"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "media/encoder.h"

namespace qrv::shell {

// The first 16 hex digits of SHA-256("{path_text}|{size}|{mtime_secs}"); a modification time
// before 1970 counts as 0. Pure.
[[nodiscard]] std::string proxy_key(const std::string& path_text, std::uint64_t size, std::int64_t mtime_secs);

// <proxies>/<key>.mp4 for the file at `source` (the text as sent, never normalised). Fails with
// the I/O error's text when the file's metadata cannot be read.
[[nodiscard]] Result<std::filesystem::path> proxy_path_for(const std::string& source,
                                                          const std::filesystem::path& proxies);

// Under the proxy lock: the proxy when it exists now, else ffprobe + ffmpeg into the part file
// and a rename into place. When ffmpeg cannot open the video encoder (chosen earlier, its driver or
// device gone since), the encode runs once more with choose_video_encoder_again's kind. A failed or
// cancelled encode deletes the part file; ffmpeg's non-zero exit is "can't prepare {file name} for
// playback: {why}", ffmpeg's reason in plain words ("the video encoder h264_nvenc could not be
// started (Cannot load libcuda.so.1)", "the disk is full", else its last line, the source named by
// its path). The encode is registered as cancellable work (the exit clean-up's cancel_all_jobs stops
// it). `tools` overrides where ffmpeg and ffprobe are found and the encoder (tests). Blocks for the
// whole encode.
[[nodiscard]] Result<std::string> make_proxy_work(const std::filesystem::path& proxy, const std::string& source,
                                                  const media::EncoderTools& tools = {});

// make_proxy {path}: the proxy path; answered at once when the proxy exists, else after
// make_proxy_work. Blocking: the shell runs it on its worker pool.
[[nodiscard]] Result<Json> make_proxy(const Json& args,
                                      const std::optional<std::filesystem::path>& tool_dir = std::nullopt);

}  // namespace qrv::shell

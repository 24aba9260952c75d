#pragma once
// The media commands: thumbnails and the content class of an imported video. Both block while
// ffmpeg runs: the shell runs them on its worker pool.

#include "base/json.h"
#include "base/result.h"

namespace qrv::shell {

// probe_thumbs {path, count}: `count` Base64 JPEG thumbnails in time order; a count above 100 is
// an argument error. Fails with the extraction's outermost message. Blocking.
[[nodiscard]] Result<Json> probe_thumbs(const Json& args);

// probe_content {path}: "graphic", "faces" or "natural"; the installed face detector is used when
// the catalogue and the models folder have it, never downloaded. Fails with the probe's outermost
// message. Blocking.
[[nodiscard]] Result<Json> probe_content(const Json& args);

}  // namespace qrv::shell

#pragma once
// Installs one catalogue model: every missing file is streamed into "<name>.onnx.part" while its
// SHA-256 is computed, accepted only when the digest equals the catalogue's, fsynced, renamed to
// its hashed name, and then its stale siblings are deleted.

#include <filesystem>
#include <functional>

#include "base/cancel_flag.h"
#include "base/http_client.h"
#include "base/result.h"
#include "catalog/catalog_records.h"

namespace qrv::catalog {

// Receives every progress report, synchronously on the downloading thread.
using ModelProgressSink = std::function<void(ModelProgress)>;

// Size of one read: progress is reported after each (and bodies are written in pieces this big).
inline constexpr std::size_t kDownloadReadBytes = 1 << 20;

// Blocking; the caller holds model_download_lock. Reports: start (0), one per file already
// present, one per read, then a final report (done; with `error` on failure). Errors:
// "invalid model id {}" (no report at all), the folder's creation error (no final report),
// "Cancelled", a refused URL (only https, or http to loopback), the HTTP client's text, an HTTP
// status text, a file error, "checksum mismatch for {name} ({key}x)". On failure the part file is
// deleted; files completed earlier in the call stay. `cancel` is read before the request and
// before every read.
[[nodiscard]] Status download_model_files(http::Client& client, const std::filesystem::path& models,
                                          const CatalogModel& model, const CancelFlag& cancel,
                                          const ModelProgressSink& sink);

// The client settings both downloaders use: 15 s to connect, 3600 s for the whole file.
[[nodiscard]] http::Request model_file_request(const std::string& url);

}  // namespace qrv::catalog

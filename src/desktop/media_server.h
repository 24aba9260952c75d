#pragma once
// The loopback media server: WebKitGTK's media player cannot read custom schemes, so local media
// (imported videos, proxies, previews, exports) is served over HTTP on 127.0.0.1 only, on a
// random port, under a random per-run token, on a port nobody else can bind beside it. A request
// is answered only when its token and its Host header match and the path, after resolving
// symlinks, is a regular file inside the scope; a request without them gets 404, before its Range
// or anything else is looked at, and its connection is closed at once. One range is answered 206;
// a Range that does not parse, or starts at or past the end, 416 with "Content-Range: bytes
// */SIZE"; several ranges get the whole file (byte_range.h). A request whose head holds a CR or LF
// that is not part of a CR LF is answered 400 and its connection closed.
// Any local user can connect, so connections are bounded: at most 32 are open (the oldest one still
// waiting for its request makes room for a new one), and a request must arrive whole, at most
// 32 KiB, within 5 s of the connection waiting for it.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/asset_scope.h"

namespace qrv::desktop {

class MediaServer {
public:
    // Binds 127.0.0.1 on a free port and starts serving on its own threads. `scope` must outlive
    // the server. Fails when no port can be bound.
    [[nodiscard]] static Result<std::unique_ptr<MediaServer>> start(const shell::AssetScope& scope);
    // Stops listening and joins the server's threads.
    ~MediaServer();

    // "http://127.0.0.1:PORT"
    [[nodiscard]] const std::string& origin() const noexcept { return origin_; }
    // origin + "/" + token: the base the page's path-to-URL conversion appends paths to.
    [[nodiscard]] std::string base_url() const { return origin_ + "/" + token_; }
    // The URL of an absolute path (each byte outside [A-Za-z0-9._~/-] percent-encoded).
    [[nodiscard]] std::string url_for(const std::filesystem::path& file) const;

    struct Impl;

private:
    explicit MediaServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::string origin_;
    std::string token_;
};

}  // namespace qrv::desktop

#include "desktop/media_server.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <thread>

#include "base/digest.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "platform/thread_name.h"

namespace qrv::desktop {
namespace fs = std::filesystem;
namespace {

std::string media_type(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
    if (ext == ".mov") return "video/quicktime";
    if (ext == ".mkv") return "video/x-matroska";
    if (ext == ".webm") return "video/webm";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

bool same_token(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

struct MediaServer::Impl {
    httplib::Server server;
    std::jthread thread;
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(const shell::AssetScope& scope) {
    if (sodium_init() < 0) return make_error(ErrorCode::Other, "libsodium could not start");
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    const std::string token = to_hex(std::string_view(reinterpret_cast<const char*>(random), sizeof random));

    auto impl = std::make_unique<Impl>();
    const int port = impl->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return make_error(ErrorCode::Network, "media server: no loopback port could be bound");
    const std::string host = "127.0.0.1:" + std::to_string(port);

    impl->server.Get(R"(/([0-9a-f]+)(/.*))", [&scope, token, host](const httplib::Request& req, httplib::Response& res) {
        res.status = 404;
        if (req.get_header_value("Host") != host) return;
        if (!same_token(req.matches[1].str(), token)) return;
        auto resolved = scope.resolve(fs::path(req.matches[2].str()));
        if (!resolved) return;
        auto fd = std::make_shared<UniqueFd>(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        if (fd->get() < 0 || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        res.status = -1;  // httplib answers 200, or 206 for a Range request
        res.set_header("Cache-Control", "no-store");
        res.set_content_provider(static_cast<std::size_t>(st.st_size), media_type(*resolved),
                                 [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     char buffer[64 * 1024];
                                     const std::size_t want = std::min(length, sizeof buffer);
                                     const ssize_t got = ::pread(fd->get(), buffer, want, static_cast<off_t>(offset));
                                     if (got <= 0) return false;
                                     sink.write(buffer, static_cast<std::size_t>(got));
                                     return true;
                                 });
    });

    impl->thread = std::jthread([server = &impl->server] {
        platform::set_current_thread_name("qrv-media");
        if (!server->listen_after_bind()) log::warn("media server stopped listening");
    });
    std::unique_ptr<MediaServer> result(new MediaServer(std::move(impl)));
    result->origin_ = "http://" + host;
    result->token_ = token;
    return result;
}

std::string MediaServer::url_for(const fs::path& file) const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = base_url();
    const std::string text = file.string();
    if (text.empty() || text.front() != '/') url += '/';
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '~' || c == '/' || c == '-') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

}  // namespace qrv::desktop

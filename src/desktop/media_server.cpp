#include "desktop/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/digest.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "desktop/byte_range.h"
#include "platform/thread_name.h"

namespace qrv::desktop {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Well below any descriptor limit: each connection holds its socket and, while it answers, a file.
constexpr std::size_t kMaxConnections = 32;
// From the moment a connection waits for a request until the whole request has arrived.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(5);
// A request line and its headers; the page's requests need a few hundred bytes, none has a body.
constexpr std::size_t kMaxRequestBytes = 32 * 1024;
constexpr std::size_t kRequestsPerConnection = 100;
constexpr int kListenBacklog = 512;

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

bool same_token(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Waits until `fd` is ready for `events` (or hung up) before `deadline`.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{fd, events, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (got != 0 || address.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(address.sin_port);
}

// httplib's own socket stream bounds each read, not a request: a client sending a byte every few
// seconds, or header lines without end, would hold its thread (and memory) for as long as it
// likes. This stream gives every request one deadline and one size limit.
//
// It also reads each request's head whole before httplib sees it and takes its Range field out:
// httplib answers a Range it cannot parse with 416 before the request reaches us, that is before
// the token and the Host are checked. The field is answered by answer_file, after those checks.
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(int fd) : fd_(fd) {}

    enum class Head { Taken, Ended, Malformed };

    // Reads the next request's head, up to its blank line, within the request's deadline and size
    // limit; httplib then reads it without its Range fields, the first of which goes to `range`.
    // Ended when the connection ends, or the head is too slow or too long: nothing is answered.
    // Malformed at a CR or LF that is not part of a CR LF: httplib ends a line at a bare LF, this
    // reading at CR LF only, so such a head could hide a field from one of them.
    Head take_head(std::optional<std::string>& range) {
        deadline_ = Clock::now() + kRequestTimeout;
        request_bytes_ = 0;
        std::string head;
        while (!head.ends_with("\r\n\r\n")) {
            char byte;
            if (read_raw(&byte, 1) != 1) return Head::Ended;
            const bool after_cr = !head.empty() && head.back() == '\r';
            if ((byte == '\n') != after_cr) return Head::Malformed;
            head += byte;
        }
        head_.clear();
        head_at_ = 0;
        range.reset();
        std::string_view rest(head);
        for (bool first = true; !rest.empty(); first = false) {
            const auto end = rest.find("\r\n");
            const std::string_view line = rest.substr(0, end + 2);
            rest.remove_prefix(end + 2);
            const auto colon = line.find(':');
            if (!first && colon != std::string_view::npos && is_range_name(line.substr(0, colon))) {
                if (!range) range = std::string(trimmed(line.substr(colon + 1)));
                continue;
            }
            head_ += line;
        }
        return Head::Taken;
    }

    bool is_readable() const override {
        return head_at_ < head_.size() || begin_ < end_ || wait_ready(fd_, POLLIN, deadline_);
    }
    bool is_writable() const override { return wait_ready(fd_, POLLOUT, Clock::now() + kWriteTimeout); }

    ssize_t read(char* out, size_t size) override {
        if (head_at_ < head_.size()) {
            const std::size_t take = std::min(size, head_.size() - head_at_);
            std::memcpy(out, head_.data() + head_at_, take);
            head_at_ += take;
            return static_cast<ssize_t>(take);
        }
        return read_raw(out, size);
    }

    ssize_t write(const char* data, size_t size) override {
        if (!is_writable()) return -1;
        const ssize_t n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    static bool is_range_name(std::string_view name) {
        constexpr std::string_view kRange = "range";
        return name.size() == kRange.size() &&
               std::equal(name.begin(), name.end(), kRange.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    }
    static std::string_view trimmed(std::string_view text) {
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos) return {};
        const auto last = text.find_last_not_of(" \t\r\n");
        return text.substr(first, last - first + 1);
    }

    // The connection's bytes, at most kMaxRequestBytes per request, before the request's deadline.
    ssize_t read_raw(char* out, size_t size) {
        while (begin_ == end_) {
            if (!wait_ready(fd_, POLLIN, deadline_)) return -1;
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return -1;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t take = std::min({size, end_ - begin_, kMaxRequestBytes - request_bytes_});
        if (take == 0) return -1;
        std::memcpy(out, buffer_.data() + begin_, take);
        begin_ += take;
        request_bytes_ += take;
        return static_cast<ssize_t>(take);
    }

    int fd_;
    Clock::time_point deadline_ = Clock::now() + kRequestTimeout;
    std::size_t request_bytes_ = 0;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::string head_;  // the request's head as httplib reads it
    std::size_t head_at_ = 0;
};

// The open connections, at most kMaxConnections. When one more arrives at the cap, the oldest
// connection still waiting for its request is shut down to make room, so idle or slow clients
// can neither exhaust the program's descriptors nor lock the page out.
class ConnectionTable {
public:
    // On the accepting thread, before a connection is handed to a worker; blocks while full.
    void admit() {
        std::unique_lock lock(mutex_);
        while (admitted_ >= kMaxConnections && !stopping_) {
            if (evicting_ == 0) evict_oldest_waiting();
            changed_.wait(lock);
        }
        ++admitted_;
    }

    // The worker's connection waits for a request (from now on it may be evicted). False when the
    // server is stopping: the connection is closed at once.
    bool waiting(int fd) {
        std::lock_guard lock(mutex_);
        Entry& entry = open_[fd];  // made at the connection's first request
        entry.waiting = true;
        entry.since = Clock::now();
        changed_.notify_all();
        return !stopping_;
    }

    // A request with the token arrived: answering it is never cut short.
    void serving(int fd) {
        std::lock_guard lock(mutex_);
        if (auto it = open_.find(fd); it != open_.end()) it->second.waiting = false;
    }

    // Before the worker closes `fd`: after this no eviction can reach the descriptor, which the
    // system may hand out again at once.
    void closing(int fd) {
        std::lock_guard lock(mutex_);
        if (auto it = open_.find(fd); it != open_.end()) {
            if (it->second.evicted) --evicting_;
            open_.erase(it);
        }
        --admitted_;
        changed_.notify_all();
    }

    // Wakes every worker and the accepting thread; the server then ends.
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [fd, entry] : open_) ::shutdown(fd, SHUT_RDWR);
        changed_.notify_all();
    }

private:
    struct Entry {
        bool waiting = true;
        Clock::time_point since;
        bool evicted = false;
    };

    void evict_oldest_waiting() {
        auto oldest = open_.end();
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (it->second.waiting && !it->second.evicted &&
                (oldest == open_.end() || it->second.since < oldest->second.since)) {
                oldest = it;
            }
        }
        if (oldest == open_.end()) return;  // every connection is answering: wait for one to end
        ::shutdown(oldest->first, SHUT_RDWR);
        oldest->second.evicted = true;
        ++evicting_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Entry> open_;
    std::size_t admitted_ = 0;
    std::size_t evicting_ = 0;
    bool stopping_ = false;
};

// httplib's accept loop hands every connection to this queue: a connection is admitted first,
// and the pool has one worker per admitted connection.
class AdmittingQueue final : public httplib::TaskQueue {
public:
    explicit AdmittingQueue(ConnectionTable& table) : table_(table), pool_(kMaxConnections) {}
    void enqueue(std::function<void()> fn) override {
        table_.admit();
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    ConnectionTable& table_;
    httplib::ThreadPool pool_;
};

// What the handler needs of the request it answers, set while the worker's thread reads it.
struct RequestState {
    bool admitted = false;
    std::optional<std::string> range;  // the request's Range field, as sent
};
thread_local RequestState* current_request = nullptr;

// One range is answered 206; a Range field that cannot be served 416, with the file's size.
void answer_file(std::shared_ptr<UniqueFd> fd, std::uint64_t size, const std::string& type,
                 const std::optional<std::string>& range, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const RangeAnswer asked = answer_range(range, size);
    std::uint64_t start = 0;
    std::uint64_t count = size;
    res.status = 200;
    if (asked.kind == RangeAnswer::Kind::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (asked.kind == RangeAnswer::Kind::Span) {
        start = asked.first;
        count = asked.count;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + count - 1) +
                                            "/" + std::to_string(size));
    }
    if (count == 0) {
        res.set_content(std::string(), type);
        return;
    }
    res.set_content_provider(static_cast<std::size_t>(count), type,
                             [fd, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 const std::size_t want = std::min(length, sizeof buffer);
                                 const ssize_t got = ::pread(fd->get(), buffer, want, static_cast<off_t>(start + offset));
                                 if (got <= 0) return false;
                                 sink.write(buffer, static_cast<std::size_t>(got));
                                 return true;
                             });
}

// httplib's server with the connection handling above: the accept loop, request parsing and
// response writing stay httplib's.
class GuardedServer final : public httplib::Server {
public:
    GuardedServer() {
        new_task_queue = [this] { return new AdmittingQueue(connections_); };  // httplib owns it
        set_keep_alive_max_count(kRequestsPerConnection);
        set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kRequestTimeout).count());
        set_payload_max_length(0);
        // httplib's default adds SO_REUSEPORT, which would let another program of this user bind
        // the same port and take the page's connections. Only plain address reuse here.
        set_socket_options([](socket_t socket) {
            int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // A request without the token or for another host is answered 404 before anything else of
        // it is looked at.
        set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (current_request && current_request->admitted) return HandlerResponse::Unhandled;
            res.status = 404;
            return HandlerResponse::Handled;
        });
    }

    // Host and token, checked before the request is routed; a request without them is answered
    // 404 and its connection closed at once.
    void set_admission(std::string host, std::string token) {
        host_ = std::move(host);
        token_ = std::move(token);
    }

    void stop_connections() { connections_.stop(); }

    // httplib listens with a backlog of 5, so a burst of connections is refused and retried only
    // a second later, the page's among them; the kernel holds them while the cap admits them.
    void widen_backlog() { (void)::listen(svr_sock_, kListenBacklog); }

    // Closes the listening socket, which ends the accept loop, also one that has not begun yet:
    // httplib's stop() does nothing before its loop has started, which then waits in accept for
    // ever. Also gives back a port bound but never served.
    void stop_listening() {
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock == INVALID_SOCKET) return;
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

private:
    bool admitted(const httplib::Request& req) const {
        if (req.get_header_value("Host") != host_) return false;
        const std::string_view path = req.path;  // "/<token>/<file>"
        if (path.size() < token_.size() + 2 || path[0] != '/' || path[token_.size() + 1] != '/') return false;
        return same_token(path.substr(1, token_.size()), token_);
    }

    bool process_and_close_socket(socket_t sock) override {
        platform::set_current_thread_name("qrv-media-conn");
        ConnectionStream stream(sock);
        for (std::size_t left = kRequestsPerConnection; left > 0; --left) {
            if (!connections_.waiting(sock) || svr_sock_ == INVALID_SOCKET) break;
            RequestState state;
            const auto head = stream.take_head(state.range);
            if (head == ConnectionStream::Head::Malformed) {
                constexpr std::string_view kBadRequest =
                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)stream.write(kBadRequest.data(), kBadRequest.size());
            }
            if (head != ConnectionStream::Head::Taken) break;
            current_request = &state;
            bool client_closes = false;
            const bool answered = process_request(stream, left == 1, client_closes, [&](httplib::Request& req) {
                state.admitted = admitted(req);
                if (state.admitted) {
                    connections_.serving(sock);
                } else {
                    req.headers.erase("Connection");
                    req.set_header("Connection", "close");
                }
            });
            current_request = nullptr;
            if (!answered || client_closes || !state.admitted) break;
        }
        connections_.closing(sock);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    ConnectionTable connections_;
    std::string host_;
    std::string token_;
};

// Under automation WebKit binds its inspector to the port in WEBKIT_INSPECTOR_SERVER, which the
// driver found free and let go; WebKit binds it only after we start, and if we hold it the driver's
// session never starts.
int inspector_port() {
    const char* address = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (!address) return -1;
    const std::string_view text(address);
    const auto colon = text.rfind(':');
    int port = -1;
    if (colon != std::string_view::npos) std::from_chars(text.data() + colon + 1, text.data() + text.size(), port);
    return port;
}

}  // namespace

struct MediaServer::Impl {
    GuardedServer server;
    std::jthread thread;
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
    impl_->server.stop_connections();
    impl_->server.stop_listening();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(const shell::AssetScope& scope) {
    if (sodium_init() < 0) return make_error(ErrorCode::Other, "libsodium could not start");
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    const std::string token = to_hex(std::string_view(reinterpret_cast<const char*>(random), sizeof random));

    auto impl = std::make_unique<Impl>();
    int port = impl->server.bind_to_any_port("127.0.0.1");
    if (port > 0 && port == inspector_port()) {
        // Bind again while still holding that port, so the kernel hands out another.
        auto other = std::make_unique<Impl>();
        port = other->server.bind_to_any_port("127.0.0.1");
        impl->server.stop_listening();
        impl = std::move(other);
    }
    if (port <= 0) return make_error(ErrorCode::Network, "media server: no loopback port could be bound");
    const std::string host = "127.0.0.1:" + std::to_string(port);
    impl->server.widen_backlog();
    impl->server.set_admission(host, token);

    // "[\s\S]": a file name may hold any byte but NUL, line breaks included.
    impl->server.Get(R"(/[0-9a-f]+(/[\s\S]*))", [&scope](const httplib::Request& req, httplib::Response& res) {
        res.status = 404;
        const RequestState* request = current_request;  // admitted: see the pre-routing handler
        if (!request) return;
        auto resolved = scope.resolve(fs::path(req.matches[1].str()));
        if (!resolved) return;
        auto fd = std::make_shared<UniqueFd>(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        if (fd->get() < 0 || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        answer_file(std::move(fd), static_cast<std::uint64_t>(st.st_size), media_type(*resolved), request->range, res);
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

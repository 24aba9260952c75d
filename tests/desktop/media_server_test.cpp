#include "desktop/media_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "base/file_io.h"
#include "base/unique_fd.h"
#include "bounded_wait.h"
#include "open_files.h"
#include "platform/process.h"

namespace qrv::desktop {
namespace {
namespace fs = std::filesystem;

struct Fixture {
    test::TempDir dir;
    shell::AssetScope scope{{}};
    std::unique_ptr<MediaServer> server;

    Fixture() {
        fs::create_directories(dir / "media" / "sub");
        fs::create_directories(dir / "private");
        test::write_text(dir / "media" / "clip a.mp4", "0123456789abcdefghij");
        test::write_text(dir / "media" / "empty.mp4", "");
        test::write_text(dir / "private" / "secret.mp4", "secret");
        fs::create_symlink(dir / "private" / "secret.mp4", dir / "media" / "link.mp4");
        EXPECT_TRUE(scope.allow_folder(dir / "media").has_value());
        auto started = MediaServer::start(scope);
        EXPECT_TRUE(started.has_value());
        server = std::move(*started);
    }

    int port() const { return std::stoi(server->origin().substr(server->origin().rfind(':') + 1)); }
    std::string host() const { return server->origin().substr(std::string("http://").size()); }
    std::string clip_url() const { return server->url_for(dir / "media" / "clip a.mp4"); }
    std::string token() const { return server->base_url().substr(server->origin().size() + 1); }
    // The clip's request target, and the same with another token in its place.
    std::string clip_path() const { return clip_url().substr(server->origin().size()); }
    std::string clip_path_without_token() const {
        std::string wrong = clip_path();
        wrong.replace(1, token().size(), std::string(token().size(), 'f'));
        return wrong;
    }

    httplib::Result get(const std::string& url, httplib::Headers headers = {}) {
        const std::string origin = server->origin();
        httplib::Client client(origin);
        client.set_connection_timeout(test::kCrowdedMachineWait);
        client.set_read_timeout(test::kCrowdedMachineWait);
        return client.Get(url.substr(origin.size()), headers);
    }
};

// A connection whose every receive and send gives up (EAGAIN) after the bound instead of
// waiting for ever on a server that neither answers nor closes.
UniqueFd connect_to(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval bound{static_cast<time_t>(test::kCrowdedMachineWait.count()), 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
        return UniqueFd();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    return fd;
}

bool timed_out(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

// What the server sends on a connection of connect_to until `enough` holds for it; a failure
// saying what it awaited when the connection ends first or nothing comes within the bound.
std::string read_until(int fd, const std::function<bool(const std::string&)>& enough, std::string_view awaited) {
    std::string out;
    char buffer[4096];
    while (!enough(out)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ADD_FAILURE() << (timed_out(n) ? "gave up after " + std::to_string(test::kCrowdedMachineWait.count()) + " s"
                                           : std::string("the connection ended"))
                          << " waiting until " << awaited << "; received: " << out;
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Everything the server sends until it closes the connection.
std::string read_until_closed(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (timed_out(n)) {
            ADD_FAILURE() << "gave up after " << test::kCrowdedMachineWait.count()
                          << " s waiting until the server closed the connection; received: " << out;
        }
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// True once the server has closed `fd` (end of stream, reset, refused write).
bool closed_by_server(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

// Sends `piece` every `pause` until the server closes the connection or `pieces` are sent.
bool server_cuts_off(int fd, const std::string& piece, int pieces, std::chrono::milliseconds pause) {
    for (int i = 0; i < pieces; ++i) {
        if (closed_by_server(fd)) return true;
        // A send that found no room within the bound: the server neither reads nor closes.
        if (const ssize_t sent = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL); sent < 0) return !timed_out(sent);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return closed_by_server(fd);
}

int open_descriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// The soft limit on open files for the scope of a test.
class ScopedFileLimit {
public:
    explicit ScopedFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = std::min(soft, old_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_{};
};

// A child process that opens `count` idle connections one after another (each may take a while
// when the server is slow to accept), reports how many it opened and holds them until told to go.
class ConnectionFlood {
public:
    ConnectionFlood(int port, int count) {
        int ready[2];
        int release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        std::vector<int> fds(static_cast<std::size_t>(count), -1);  // no allocation after the fork
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            rlimit all{};  // the parent's lower limit is the server's, not the flood's
            ::getrlimit(RLIMIT_NOFILE, &all);
            all.rlim_cur = all.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &all);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int opened = 0;
            for (; opened < count; ++opened) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0) break;
                fds[static_cast<std::size_t>(opened)] = fd;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    if (errno != EINPROGRESS) break;
                    pollfd done{fd, POLLOUT, 0};
                    if (::poll(&done, 1, 20000) != 1) break;  // the server stopped taking connections
                }
            }
            (void)!::write(ready[1], &opened, sizeof opened);
            char byte;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        ready_ = UniqueFd(ready[0]);
        release_ = UniqueFd(release[1]);
    }

    // Killed first: one still opening connections would hold the wait for it.
    ~ConnectionFlood() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Waits (bounded) until the child has opened its connections; how many it opened, -1 when it
    // did not say.
    int wait_opened() {
        pollfd ready{ready_.get(), POLLIN, 0};
        const auto bound_ms = std::chrono::duration_cast<std::chrono::milliseconds>(test::kCrowdedMachineWait);
        if (::poll(&ready, 1, static_cast<int>(bound_ms.count())) != 1) {
            ADD_FAILURE() << "gave up after " << test::kCrowdedMachineWait.count()
                          << " s waiting until the flood's connections were open";
            return -1;
        }
        int opened = -1;
        if (::read(ready_.get(), &opened, sizeof opened) != sizeof opened) return -1;
        return opened;
    }

private:
    pid_t pid_ = -1;
    UniqueFd ready_;
    UniqueFd release_;
};

TEST(MediaServer, ServesAllowedFilesWithRanges) {
    Fixture f;
    EXPECT_TRUE(f.server->origin().starts_with("http://127.0.0.1:"));
    const std::string url = f.clip_url();
    EXPECT_NE(url.find("clip%20a.mp4"), std::string::npos);
    auto whole = f.get(url);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdefghij");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");

    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    // How each answer is written; which field asks for what is byte_range_test's.
    const Case cases[] = {
        {"bytes=5-9", 206, "56789", "bytes 5-9/20"},
        {"bytes=-3", 206, "hij", "bytes 17-19/20"},
        {"bytes=5-999", 206, "56789abcdefghij", "bytes 5-19/20"},
        {"bytes=20-", 416, "", "bytes */20"},
        {"bytes=abc", 416, "", "bytes */20"},
        {"bytes=0-1,5-6", 200, "0123456789abcdefghij", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto res = f.get(url, {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size()));
    }

    const std::string empty = f.server->url_for(f.dir / "media" / "empty.mp4");
    auto nothing = f.get(empty);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 200);
    EXPECT_EQ(nothing->body, "");
    auto past_nothing = f.get(empty, {{"Range", "bytes=0-"}});
    ASSERT_TRUE(past_nothing);
    EXPECT_EQ(past_nothing->status, 416);
    EXPECT_EQ(past_nothing->get_header_value("Content-Range"), "bytes */0");
}

// Every name that imports plays: any byte but NUL may stand in a file name.
TEST(MediaServer, ServesEveryNameAFileCanHave) {
    Fixture f;
    for (const std::string name : {"line\nbreak.mp4", "carriage\rreturn.mp4", "tab\t.mp4", "100%.mp4",
                                   "what?.mp4", "#1.mp4", "caf\xc3\xa9.mp4", "not utf-8 \xff.mp4", "\n"}) {
        SCOPED_TRACE(::testing::PrintToString(name));
        test::write_text(f.dir / "media" / name, "picture");
        auto res = f.get(f.server->url_for(f.dir / "media" / name));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "picture");
    }
}

TEST(MediaServer, RefusesWhatIsNotAllowed) {
    Fixture f;
    const std::string good = f.clip_url();
    const std::string token = f.token();
    std::string wrong_token = good;
    wrong_token.replace(wrong_token.find(token), token.size(), std::string(token.size(), '0'));
    const std::string cases[] = {
        wrong_token,
        f.server->url_for(f.dir / "private" / "secret.mp4"),
        f.server->url_for(f.dir / "media" / "link.mp4"),      // a link leading out of the scope
        f.server->url_for(f.dir / "media" / "sub"),           // a folder
        f.server->url_for(f.dir / "media" / ".." / "private" / "secret.mp4"),
        f.server->url_for(f.dir / "media" / "missing.mp4"),
        f.server->origin() + "/" + token,
    };
    for (const auto& url : cases) {
        SCOPED_TRACE(url);
        auto res = f.get(url);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
    }
    auto other_host = f.get(good, {{"Host", "localhost"}});
    ASSERT_TRUE(other_host);
    EXPECT_EQ(other_host->status, 404);
}

// A request without the token (or for another host) is answered and its connection closed at
// once, even when the client asked to keep it open.
TEST(MediaServer, ClosesConnectionsWithoutTheTokenAtOnce) {
    Fixture f;
    const std::string path = f.clip_path();
    const std::string wrong = f.clip_path_without_token();
    const std::pair<std::string, std::string> cases[] = {
        {wrong, f.host()},
        {"/", f.host()},
        {path, "localhost"},
    };
    for (const auto& [target, host] : cases) {
        SCOPED_TRACE(target + " for " + host);
        UniqueFd fd = connect_to(f.port());
        ASSERT_TRUE(fd);
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n";
        ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        const std::string response = read_until_closed(fd.get());
        EXPECT_TRUE(response.starts_with("HTTP/1.1 404")) << response;
        EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos) << response;
    }

    // With the token the connection stays open for the next request.
    UniqueFd fd = connect_to(f.port());
    ASSERT_TRUE(fd);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + f.host() + "\r\n\r\n";
    ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string both = read_until(
        fd.get(), [](const std::string& got) { return std::count(got.begin(), got.end(), 'j') >= 2; },
        "both answers came");
    EXPECT_EQ(both.find("Connection: close"), std::string::npos) << both;
}

// The token and the Host are checked before the Range is read: a request without them gets 404
// whatever its Range says. Raw requests, so the header goes out exactly as written.
TEST(MediaServer, ChecksTokenAndHostBeforeTheRange) {
    Fixture f;
    const std::string path = f.clip_path();
    const std::string wrong = f.clip_path_without_token();
    struct Case {
        std::string target, host, range_line, status, content_range;
    };
    const Case cases[] = {
        {path, f.host(), "Range: bytes=abc", "HTTP/1.1 416", "Content-Range: bytes */20\r\n"},
        {path, f.host(), "range: bytes=5-2", "HTTP/1.1 416", "Content-Range: bytes */20\r\n"},
        {path, f.host(), "rAnGe:  bytes=5-9 ", "HTTP/1.1 206", "Content-Range: bytes 5-9/20\r\n"},
        {wrong, f.host(), "Range: bytes=abc", "HTTP/1.1 404", ""},
        {wrong, f.host(), "Range: bytes=5-2", "HTTP/1.1 404", ""},
        {path, "localhost", "Range: bytes=abc", "HTTP/1.1 404", ""},
        {"/", f.host(), "Range: bytes=abc", "HTTP/1.1 404", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " for " + c.host + " with " + c.range_line);
        UniqueFd fd = connect_to(f.port());
        ASSERT_TRUE(fd);
        const std::string request = "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + c.range_line +
                                    "\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        const std::string response = read_until_closed(fd.get());
        EXPECT_TRUE(response.starts_with(c.status)) << response;
        if (c.content_range.empty()) {
            EXPECT_EQ(response.find("Content-Range"), std::string::npos) << response;
        } else {
            EXPECT_NE(response.find(c.content_range), std::string::npos) << response;
        }
    }
}

// httplib ends a header line at a bare LF; a head holding a CR or LF outside a CR LF is refused
// whole, so no field (a Range) can hide behind one, with or without the token.
TEST(MediaServer, RefusesAHeadWithABareLineEnd) {
    Fixture f;
    const std::string path = f.clip_path();
    const std::string wrong = f.clip_path_without_token();
    struct Case {
        std::string name, request;
    };
    const std::string host = "Host: " + f.host();
    const Case cases[] = {
        {"a Range after a bare LF, without the token",
         "GET " + wrong + " HTTP/1.1\r\n" + host + "\r\nX-A: 1\nRange: bytes=abc\r\n\r\n"},
        {"a Range after a bare LF, with the token",
         "GET " + path + " HTTP/1.1\r\n" + host + "\r\nX-A: 1\nRange: bytes=0-9\r\n\r\n"},
        {"a Range after a bare CR", "GET " + path + " HTTP/1.1\r\n" + host + "\r\nX-A: 1\rRange: bytes=0-9\r\n\r\n"},
        {"a request line ended by a bare LF", "GET " + path + " HTTP/1.1\n" + host + "\r\n\r\n"},
        {"a head ended by bare LFs", "GET " + path + " HTTP/1.1\r\n" + host + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd = connect_to(f.port());
        ASSERT_TRUE(fd);
        ASSERT_EQ(::send(fd.get(), c.request.data(), c.request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.request.size()));
        const std::string response = read_until_closed(fd.get());
        EXPECT_TRUE(response.starts_with("HTTP/1.1 400 Bad Request\r\n")) << response;
        EXPECT_EQ(response.find("Content-Range"), std::string::npos) << response;
        EXPECT_EQ(response.find("0123456789"), std::string::npos) << response;
    }
    // Good requests are answered as before.
    auto res = f.get(f.clip_url(), {{"Range", "bytes=0-9"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, "0123456789");
}

// A request that never ends is cut off by the server: one byte every tenth of a second, or header
// lines without end.
TEST(MediaServer, CutsOffRequestsThatNeverEnd) {
    Fixture f;
    struct Case {
        std::string name;
        std::string piece;
        int pieces;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {"one byte at a time", "x", 600, std::chrono::milliseconds(100)},
        {"header lines without end", "X-Filler: " + std::string(1000, 'a') + "\r\n", 64 * 1024,
         std::chrono::milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd = connect_to(f.port());
        ASSERT_TRUE(fd);
        const std::string start = "GET " + f.clip_url().substr(f.server->origin().size()) + " HTTP/1.1\r\nHost: " +
                                  f.host() + "\r\n";
        ASSERT_GT(::send(fd.get(), start.data(), start.size(), MSG_NOSIGNAL), 0);
        EXPECT_TRUE(server_cuts_off(fd.get(), c.piece, c.pieces, c.pause));
    }
}

// Local clients without the token take at most a small, fixed share of the program's
// descriptors: file work in the same process goes on, and the page's requests are still served.
TEST(MediaServer, StaysWithinItsShareUnderAConnectionFlood) {
    Fixture f;
    const ScopedFileLimit limit(256);
    const int before = open_descriptors();
    ConnectionFlood flood(f.port(), 1000);
    EXPECT_EQ(flood.wait_opened(), 1000);

    EXPECT_LT(open_descriptors(), before + 64);
    // What probe_video and project_set need: files, pipes and a child process.
    EXPECT_TRUE(write_file_atomic(f.dir / "project.json", "{\"v\":1}"));
    EXPECT_EQ(read_file(f.dir / "project.json").value_or(""), "{\"v\":1}");
    auto child = platform::run_and_capture({"sh", "-c", "echo probed"});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->out, "probed\n");

    auto res = f.get(f.clip_url(), {{"Range", "bytes=10-"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, "abcdefghij");
}

// Clients that start a request and feed it a byte at a time cannot hold every worker.
TEST(MediaServer, ServesThePageWhileManyRequestsCrawl) {
    Fixture f;
    const int crawlers = static_cast<int>(std::max(48u, std::thread::hardware_concurrency() + 8));
    std::vector<UniqueFd> slow;
    for (int i = 0; i < crawlers; ++i) {
        slow.push_back(connect_to(f.port()));
        ASSERT_TRUE(slow.back());
        const std::string start = "GET /" + f.token() + "/x HTTP/1.1\r\nHost: " + f.host() + "\r\nX: ";
        ASSERT_GT(::send(slow.back().get(), start.data(), start.size(), MSG_NOSIGNAL), 0);
    }
    std::atomic<bool> done{false};
    std::jthread crawl([&] {
        while (!done) {
            for (const auto& fd : slow) (void)::send(fd.get(), "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto res = f.get(f.clip_url());
    done = true;
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "0123456789abcdefghij");
}

// A program started while the page holds a media connection (ffmpeg, tar, a file manager left
// running) gets none of the server's sockets.
TEST(MediaServer, ChildrenStartWithoutItsConnections) {
    Fixture f;
    UniqueFd fd = connect_to(f.port());
    ASSERT_TRUE(fd);
    const std::string request = "GET " + f.clip_url().substr(f.server->origin().size()) + " HTTP/1.1\r\nHost: " +
                                f.host() + "\r\n\r\n";
    ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string answer = read_until(
        fd.get(), [](const std::string& got) { return got.find("0123456789abcdefghij") != std::string::npos; },
        "the clip was answered");
    ASSERT_NE(answer.find("0123456789abcdefghij"), std::string::npos);
    // The connection stays open on the server's side, waiting for the next request.
    const auto open = test::open_files_of_a_child();
    for (const auto& [number, target] : open) {
        EXPECT_FALSE(target.starts_with("socket:")) << number << " " << test::describe_open_files(open);
    }
    EXPECT_EQ(open.size(), 3u) << test::describe_open_files(open);
}

// Stopping never waits for a connection, also when it comes before the server's thread has begun
// to accept.
TEST(MediaServer, StopsAtOnceAfterItsStart) {
    shell::AssetScope scope{{}};
    for (int i = 0; i < 50; ++i) {
        auto server = MediaServer::start(scope);
        ASSERT_TRUE(server) << server.error().message;
    }
}

// Nobody else can bind the server's port beside it, not even a program of the same user that asks
// to share it.
TEST(MediaServer, ItsPortCannotBeShared) {
    Fixture f;
    UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(other);
    const int yes = 1;
    ASSERT_EQ(::setsockopt(other.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
    ASSERT_EQ(::setsockopt(other.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(f.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(other.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
}

}  // namespace
}  // namespace qrv::desktop

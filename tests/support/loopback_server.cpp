/*
 * Serves HTTP from a background thread and hands out loopback ports. start() binds before it
 * creates the thread, so port_ is settled by the time url() or a handler needs it; stop() ends the
 * listening loop and then joins.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/result.h"
#include "bounded_wait.h"

namespace qrv::test {

LoopbackServer::LoopbackServer() {
    // httplib calls the logger from its own worker threads, so the counter is atomic.
    server_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    QRV_CHECK(port_ > 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto up = wait_until([this] { return server_.is_running(); },
                               "the loopback server on port " + std::to_string(port_) + " is serving");
    if (!up) {
        // Its thread cannot be stopped before it serves, so it could never be joined: end here, loudly.
        ADD_FAILURE() << up.message();
        std::abort();
    }
}

// The joinable() test makes a second call, or one without start(), do nothing; the destructor
// relies on that.
void LoopbackServer::stop() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then writes the chosen port back into addr.
    addr.sin_port = 0;
    QRV_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace qrv::test

#pragma once
// An HTTP server for tests on 127.0.0.1 and a free port, running on its own thread until the
// object goes away. Handlers are cpp-httplib's.

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace qrv::test {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Register handlers before start().
    httplib::Server& server() noexcept { return server_; }
    // Binds 127.0.0.1 on a free port and starts serving; waits until it accepts connections.
    void start();
    void stop();
    [[nodiscard]] int port() const noexcept { return port_; }
    // "http://127.0.0.1:PORT" + path
    [[nodiscard]] std::string url(const std::string& path = "") const;
    // Requests served so far (every method and path).
    [[nodiscard]] int request_count() const noexcept { return requests_.load(); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

// A port on 127.0.0.1 where nothing listens (bound, then closed), for "connection refused".
[[nodiscard]] int unused_loopback_port();

}  // namespace qrv::test

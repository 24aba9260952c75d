#pragma once
// Blocking HTTP on libcurl. Remote data only over https; plain http only to loopback hosts
// (tests run servers on 127.0.0.1). Redirects are followed by hand so every hop is checked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel_flag.h"
#include "base/result.h"

namespace qrv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::chrono::milliseconds timeout{30000};                 // whole request; 0 = none
    std::optional<std::chrono::milliseconds> connect_timeout;  // default: libcurl's
    int max_redirects = 10;                                    // 0 = answer redirects as they are
};

struct Response {
    long status = 0;
    Headers headers;  // of the final hop, names lower-cased
    std::string body;
    std::string final_url;
    // First header of that name (case-insensitive), or empty.
    [[nodiscard]] std::string header(std::string_view name) const;
};

// Called with each chunk of the body as it arrives; false stops the transfer (ErrorCode::Cancelled).
using DataHandler = std::function<bool(std::string_view chunk)>;
// Called as bytes arrive: received so far and the total when the server announced one.
using ProgressHandler = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
// Called once with the final response's status, before its first body chunk (not at all for an
// empty body), so a caller can tell an error page from the data it asked for.
using StatusHandler = std::function<void(long status)>;

// https to any host, http only to 127.0.0.0/8, localhost or [::1]. Fails (Invalid) otherwise.
[[nodiscard]] Status check_url_allowed(std::string_view url);

// One connection context: keeps its cookies across requests when asked. Not thread-safe: one
// thread at a time. Errors: Network ("error sending request: connection refused", "... timed
// out", "dns error: ..."), Invalid for a refused URL, Cancelled. Any HTTP status is a Response.
class Client {
public:
    explicit Client(bool keep_cookies = false);
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    [[nodiscard]] Result<Response> send(const Request& request);
    // As send, but the body goes to `on_data` instead of Response::body. `cancel` is checked
    // before the request and between chunks. Bodies of redirects that are followed are skipped.
    [[nodiscard]] Result<Response> send_streaming(const Request& request, const DataHandler& on_data,
                                                  const ProgressHandler& on_progress = {},
                                                  const CancelFlag* cancel = nullptr,
                                                  const StatusHandler& on_status = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A one-off request on a fresh client.
[[nodiscard]] Result<Response> send(const Request& request);

// Percent-encodes everything but unreserved characters (RFC 3986), for query values.
[[nodiscard]] std::string url_encode(std::string_view text);

}  // namespace qrv::http

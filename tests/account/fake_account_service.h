#pragma once
// A stand-in for the account service on 127.0.0.1: every path the client uses, with answers
// that tests replace per "METHOD /path", and a record of the requests it received.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace qrv::test {

struct FakeAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // Runs before the answer is sent (for races); may change the answer.
    std::function<void(const httplib::Request&, FakeAnswer&)> before;
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers;  // first value per name as received
    [[nodiscard]] std::string header(const std::string& name) const;
};

class FakeAccountService {
public:
    // Defaults: codes are sent; the sign-in sets the cookie "sid=cookie-1"; the desktop token
    // needs that cookie (401 without it) and is "tok-email"; the Google exchange gives
    // "tok-google"; the account answers for any bearer token with a@example.com / user-1;
    // revoking answers 204.
    FakeAccountService();
    void set(const std::string& method_and_path, FakeAnswer answer);
    [[nodiscard]] std::string base_url() const { return server_.url(""); }
    [[nodiscard]] std::vector<SeenRequest> seen() const;
    [[nodiscard]] int request_count() const { return server_.request_count(); }
    LoopbackServer& server() { return server_; }

private:
    void serve(const std::string& key, const httplib::Request& request, httplib::Response& response);

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, FakeAnswer> answers_;
    std::vector<SeenRequest> seen_;
};

}  // namespace qrv::test

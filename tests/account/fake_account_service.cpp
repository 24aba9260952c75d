/*
 * Answers HTTP requests with canned replies held in a map from "METHOD /path" to answer, and
 * records what arrived. The constructor fills the map, registers one route per key and starts the
 * server last, so no request can find a missing answer or route. Each route calls serve(), which
 * logs the request, copies the answer and sends it. A mutex guards the map and the log, because
 * tests call set() and seen() while requests are being handled.
 */
#include "fake_account_service.h"

#include <cctype>
#include <thread>

namespace qrv::test {

// Compares names without regard to case, as HTTP requires: "authorization" finds "Authorization".
// An absent header gives an empty string, the same as one sent with an empty value.
std::string SeenRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return value;
    }
    return {};
}

FakeAccountService::FakeAccountService() {
    answers_["POST /api/auth/email-otp/send-verification-otp"] = FakeAnswer{200, "{}"};
    answers_["POST /api/auth/sign-in/email-otp"] =
        FakeAnswer{200, R"({"ok":true})", {{"Set-Cookie", "sid=cookie-1; Path=/; HttpOnly"}}};
    FakeAnswer token{200, R"({"token":"tok-email"})"};
    token.before = [](const httplib::Request& request, FakeAnswer& answer) {
        if (request.get_header_value("Cookie").find("sid=cookie-1") == std::string::npos) {
            answer = FakeAnswer{401, R"({"message":"no session"})"};
        }
    };
    answers_["POST /api/desktop/token"] = token;
    answers_["POST /api/desktop/token/exchange"] = FakeAnswer{200, R"({"token":"tok-google"})"};
    answers_["GET /api/desktop/account"] = FakeAnswer{200, R"({"email":"a@example.com","userId":"user-1"})"};
    answers_["DELETE /api/desktop/token"] = FakeAnswer{204, ""};

    // The key is built once per route and must match the map key exactly. An answer stored by
    // set() under a key without a route here is never served.
    const auto route = [this](const std::string& method, const std::string& path) {
        return [this, key = method + " " + path](const httplib::Request& request, httplib::Response& response) {
            serve(key, request, response);
        };
    };
    auto& s = server_.server();
    s.Post("/api/auth/email-otp/send-verification-otp", route("POST", "/api/auth/email-otp/send-verification-otp"));
    s.Post("/api/auth/sign-in/email-otp", route("POST", "/api/auth/sign-in/email-otp"));
    s.Post("/api/desktop/token", route("POST", "/api/desktop/token"));
    s.Post("/api/desktop/token/exchange", route("POST", "/api/desktop/token/exchange"));
    s.Get("/api/desktop/account", route("GET", "/api/desktop/account"));
    s.Delete("/api/desktop/token", route("DELETE", "/api/desktop/token"));
    server_.start();
}

void FakeAccountService::set(const std::string& method_and_path, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[method_and_path] = std::move(answer);
}

std::vector<SeenRequest> FakeAccountService::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeAccountService::serve(const std::string& key, const httplib::Request& request, httplib::Response& response) {
    FakeAnswer answer;
    {
        std::lock_guard lock(mutex_);
        SeenRequest seen{request.method, request.path, request.body, {}};
        for (const auto& [name, value] : request.headers) seen.headers.emplace(name, value);
        seen_.push_back(std::move(seen));
        answer = answers_[key];
    }
    // The lock is released by now, so a hook may call set() or seen() without deadlock, and a
    // delayed answer does not hold up other requests. The hook changes this request's copy; the
    // stored answer stays as it was.
    if (answer.before) answer.before(request, answer);
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (!answer.body.empty()) response.set_content(answer.body, "application/json");
}

}  // namespace qrv::test

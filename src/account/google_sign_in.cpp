#include "account/google_sign_in.h"

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "account/signin_icon.h"
#include "base/digest.h"
#include "base/http_client.h"

namespace qrv::account {
namespace {

using Kind = AccountError::Kind;
using namespace std::chrono_literals;

// Setting a CancelFlag does not wake the condition variable in serve, so this is the longest a
// cancel goes unnoticed there.
constexpr auto kPollSlice = 250ms;

// Returns -1 for anything but a hex digit; form_decode checks for that before combining two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a space, %XX a byte; a stray "%" stays.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // An escape needs two hex digits after the "%": "%41" gives 4 * 16 + 1 = 65, "A", while a
    // trailing "%4" is copied as it stands.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Query members by name; a repeated name keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> members;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // The npos case must be handled apart: npos + 1 wraps to 0, so substr would return the
        // whole query again and the loop would not end.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        // Splitting comes before decoding, so an encoded "&" or "=" (%26, %3D) stays part of its
        // name or value. For "a=1&&b" the result is a with "1" and b with an empty value.
        std::string name = form_decode(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        members[std::move(name)] = std::move(value);
    }
    return members;
}

bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;  // no early exit: the comparison time says nothing about the state
    // Collects the differing bits of all positions, so a single mismatch anywhere leaves diff
    // nonzero.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Value holds the code or the error's name and is empty for Reject. Reject is the default, so a
// plain "return {}" refuses the request.
struct Verdict {
    enum class Kind { Reject, Code, Error } kind = Kind::Reject;
    std::string value;
};

// What a request target (path and query as sent) means for the sign-in waiting on `state`.
Verdict judge_target(std::string_view target, std::string_view state) {
    if (target.empty() || target.front() != '/') return {};
    target = target.substr(0, target.find('#'));
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    if (path != "/callback" || question == std::string_view::npos) return {};
    const auto members = parse_query(target.substr(question + 1));
    const auto found_state = members.find("state");
    // The state is checked before code or error is looked at, so a request that does not know it
    // can neither deliver a code nor end the wait.
    if (found_state == members.end() || !same_bytes(found_state->second, state)) return {};
    const auto code = members.find("code");
    const auto error = members.find("error");
    // Exactly one of the two must be present. "/callback?state=S&code=abc" gives Code with "abc"
    // when S is the expected state; with "&error=x" added it is rejected.
    if (code == members.end() && error != members.end()) return {Verdict::Kind::Error, error->second};
    if (code != members.end() && error == members.end()) return {Verdict::Kind::Code, code->second};
    return {};
}

void html_response(httplib::Response& response, const std::string& document) {
    response.status = 200;
    response.set_content(document, "text/html; charset=utf-8");
}

void reject(httplib::Response& response) {
    response.status = 400;
    response.set_content("Invalid sign-in callback", "text/plain; charset=UTF-8");
}

}  // namespace

std::string random_b64url(std::size_t count) {
    // Unpadded Base64 turns 3 bytes into 4 characters and rounds up: 16 bytes give 22 characters,
    // 48 give 64.
    return base64_encode(random_bytes(count), Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
}

PkcePair pkce_pair() {
    PkcePair pair;
    // 64 characters, within the 43 to 128 that PKCE allows for a verifier.
    pair.verifier = random_b64url(48);
    // The hash covers the verifier's text, not the random bytes behind it, because the text is
    // what the exchange sends. Its 32 bytes become 43 characters.
    pair.challenge = base64_encode(sha256_bytes(pair.verifier), Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
    return pair;
}

Result<std::string> google_sign_in_url(std::string_view base_address, std::uint16_t port, std::string_view state,
                                       std::string_view code_challenge) {
    std::string url(base_address);
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/api/desktop/google";
    if (auto allowed = http::check_url_allowed(url); !allowed) {
        return std::move(allowed).error().context("invalid sign-in address");
    }
    // The base address may already hold a query, in which case the parameters continue it with
    // "&".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "port=" + std::to_string(port);
    url += "&state=" + http::url_encode(state);
    url += "&code_challenge=" + http::url_encode(code_challenge);
    return url;
}

// Title and text go into the HTML unescaped, so they must be ready-made markup. The handler passes
// fixed texts and never the error value from the request.
std::string result_page(std::string_view title, std::string_view text, bool show_check) {
    std::string page;
    page += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Qorvin</title></head>";
    page += "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
            "background:#212121;font-family:-apple-system,BlinkMacSystemFont,Helvetica,sans-serif\">";
    page += "<div style=\"display:flex;align-items:center;gap:40px;padding:24px 56px 24px 24px;"
            "background:#2b2b2b;border:1px solid #3a3a3a;border-radius:28px;max-width:560px\">";
    page += "<img alt=\"\" src=\"data:image/png;base64,";
    page += kSignInIconPngBase64;
    page += "\" style=\"width:128px;height:128px;border-radius:18px\">";
    page += "<div><div style=\"display:flex;align-items:center;gap:12px;color:#fff;font-size:24px;"
            "font-weight:700\">";
    if (show_check) {
        page += "<svg width=\"22\" height=\"22\" viewBox=\"0 0 22 22\">"
                "<circle cx=\"11\" cy=\"11\" r=\"10\" fill=\"none\" stroke=\"#f2f2f2\" stroke-width=\"1.5\"/>"
                "<path d=\"M6.5 11.5l3 3 6-6.5\" fill=\"none\" stroke=\"#f2f2f2\" stroke-width=\"1.6\"/></svg>";
    }
    page += title;
    page += "</div><p style=\"color:#9a9a9a;font-size:15px;line-height:1.5;margin:10px 0 0 0\">";
    page += text;
    page += "</p></div></div></body></html>";
    return page;
}

// Stays at one heap address for its whole life, because the request handler and the listener
// thread keep pointers to it.
struct CallbackServer::Impl {
    httplib::Server server;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::string state;                                 // set before serving starts
    bool open = false;                                 // a callback may still end the wait
    std::optional<AccountResult<std::string>> outcome;  // the first callback that ended it
    std::thread listener;                               // runs the library's accept loop
    // Atomic because the listener thread sets it without taking the mutex.
    std::atomic<bool> listen_ended{false};
    bool served = false;

    void start_listening() {
        // Tells the destructor that the bound socket has had its server. One call per socket:
        // stop_listening closes it.
        served = true;
        listener = std::thread([this]() noexcept {
            pthread_setname_np(pthread_self(), "auth-callback");
            try {
                // Blocks until stop() is called or the accept loop fails.
                server.listen_after_bind();
            } catch (...) {
            }
            // Set after an exception too; otherwise a server that never started would leave the
            // loop below spinning for good.
            listen_ended = true;
        });
        // stop() only works on a running server; wait for it to start (or to have failed).
        while (!server.is_running() && !listen_ended) std::this_thread::sleep_for(1ms);
    }

    // Closes the listening socket and waits for requests in progress to be answered.
    void stop_listening() {
        server.stop();
        // The thread uses this object, so it must have ended before the members are destroyed.
        if (listener.joinable()) listener.join();
    }

    ~Impl() {
        // The library closes a bound socket only when a running server is stopped.
        if (!served) {
            // Reached when the port was bound but serve never ran, for example after
            // google_sign_in_url failed. As open is still false, a request arriving now gets the
            // 400 answer.
            start_listening();
            stop_listening();
        }
    }

    // Called on the library's threads. The lock covers both the verdict and its effect, so of two
    // simultaneous callbacks only the first is accepted.
    void handle(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        const Verdict verdict = open ? judge_target(request.target, state) : Verdict{};
        switch (verdict.kind) {
            // Returns with open untouched: a stray request, such as a browser asking for
            // /favicon.ico, does not end the wait.
            case Verdict::Kind::Reject: reject(response); return;
            case Verdict::Kind::Code:
                html_response(response, result_page("Successful",
                                                     "You are now being logged in to Qorvin. You may safely close this tab.",
                                                     true));
                // The page is prepared before the code is exchanged, which is why it says "being
                // logged in"; the exchange can still fail afterwards.
                outcome.emplace(verdict.value);
                break;
            case Verdict::Kind::Error:
                html_response(response, result_page("Sign-in cancelled",
                                                     "Return to Qorvin to try again. You may safely close this tab.",
                                                     false));
                // Only the exact value "cancelled" counts as the user's own choice. Other values
                // are replaced by a general text.
                if (verdict.value == "cancelled") outcome.emplace(AccountError::of(Kind::Cancelled));
                else outcome.emplace(AccountError::message("Google sign-in did not complete. Please try again."));
                break;
        }
        // From here on a reload of the callback page is answered with 400.
        open = false;
        changed.notify_all();
    }
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackServer::~CallbackServer() = default;

std::uint16_t CallbackServer::port() const noexcept { return impl_->port; }

Result<std::unique_ptr<CallbackServer>> CallbackServer::bind(std::uint16_t port) {
    auto impl = std::make_unique<Impl>();
    httplib::Server& server = impl->server;
    // One request per connection, and short limits for idle or slow connections, so stopping
    // never waits long on a browser's spare connection.
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(2, 0);
    server.set_write_timeout(2, 0);
    server.set_payload_max_length(64 * 1024);
    // The library's default adds SO_REUSEPORT, which would let another program of this user bind
    // the same port and take the callback. Only plain address reuse here.
    server.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Impl* raw = impl.get();
    // Runs ahead of the library's routing and reports each request as handled, so no routes are
    // registered.
    server.set_pre_routing_handler([raw](const httplib::Request& request, httplib::Response& response) {
        raw->handle(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Cleared so that the failure text below cannot come from an earlier, unrelated error.
    errno = 0;
    int bound = -1;
    if (port == 0) bound = server.bind_to_any_port("127.0.0.1");
    else bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (bound <= 0) {
        const int err = errno;
        return make_error(ErrorCode::Network, err ? std::strerror(err) : "cannot bind to 127.0.0.1");
    }
    impl->port = static_cast<std::uint16_t>(bound);
    return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

AccountResult<std::string> CallbackServer::serve(const std::string& state, std::chrono::milliseconds time_limit,
                                                 const CancelFlag& cancel) {
    Impl& impl = *impl_;
    {
        // State and open are set before the server runs, or an early callback would be judged
        // against an empty state or refused.
        std::lock_guard lock(impl.mutex);
        impl.state = state;
        impl.open = true;
    }
    impl.start_listening();

    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    std::optional<AccountResult<std::string>> result;
    {
        std::unique_lock lock(impl.mutex);
        for (;;) {
            // Checked first, so a callback that has already arrived wins over a cancel or deadline
            // seen in the same round.
            if (impl.outcome) {
                result = std::move(impl.outcome);
                break;
            }
            if (cancel.is_cancelled()) break;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            // Without a running accept loop no callback can come, so waiting out the time limit
            // would be pointless.
            if (impl.listen_ended) {
                result.emplace(AccountError::message("callback server stopped"));
                break;
            }
            // Sleeps for the shorter of the two: 250 ms with a minute left, 100 ms with 100 ms
            // left. The mutex is released meanwhile, which lets the handler in.
            impl.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, kPollSlice));
        }
        // Cleared under the lock, so a callback arriving after a cancel or timeout gets 400 and
        // not the success page.
        impl.open = false;
    }
    // Must run with the mutex released: it waits for requests in progress, and their handler needs
    // that mutex.
    impl.stop_listening();
    // No result means a cancel or the time limit; the caller sees both as Cancelled.
    if (!result) return AccountError::of(Kind::Cancelled);
    return std::move(*result);
}

AccountResult<std::string> run_callback_server(std::uint16_t port, const std::string& state,
                                               std::chrono::milliseconds time_limit, const CancelFlag& cancel) {
    auto server = CallbackServer::bind(port);
    if (!server) {
        return AccountError::message("cannot listen on port " + std::to_string(port) + ": " + server.error().message);
    }
    return (*server)->serve(state, time_limit, cancel);
}

AccountResult<Session> google_sign_in(AccountClient& client, const CancelFlag& cancel,
                                      const GoogleSignInOptions& options) {
    // Bound once and kept: no window in which another program could take the port.
    auto server = CallbackServer::bind(0);
    if (!server) return AccountError::message(server.error().message);
    const PkcePair pkce = pkce_pair();
    const std::string state = random_b64url(16);
    // Needs the bound port, so it can only follow bind. The verifier stays here until the
    // exchange; the address carries just its hash.
    auto url = google_sign_in_url(client.base_url(), (*server)->port(), state, pkce.challenge);
    if (!url) return AccountError::message(url.error().chain());

    std::optional<AccountResult<std::string>> callback;
    // The lambda catches everything, because an exception leaving a thread ends the process. It
    // writes callback, which the calling thread reads only after the join.
    std::thread listener([&, listener_state = state, listener_cancel = cancel]() noexcept {
        pthread_setname_np(pthread_self(), "auth-listener");
        try {
            callback.emplace((*server)->serve(listener_state, options.time_limit, listener_cancel));
        } catch (...) {
            callback.reset();
        }
    });
    if (options.open_url) {
        // Nothing may throw past this point before the join, since destroying a joinable
        // std::thread terminates the program.
        try {
            options.open_url(*url);
        } catch (...) {
            // A failing browser launch leaves the wait to the user's cancel or the time limit.
        }
    }
    listener.join();

    // Empty only when serve threw; an ordinary failure arrives as an error inside the result.
    if (!callback) return AccountError::message("callback listener died");
    if (!*callback) return callback->error();
    auto session = client.exchange_code(callback->value(), pkce.verifier);
    if (!session) return session;
    // A cancel during the exchange still counts: the session is dropped here, so the caller does
    // not store it.
    if (cancel.is_cancelled()) return AccountError::of(Kind::Cancelled);
    return session;
}

}  // namespace qrv::account

/*
 * Tests Google sign-in from the PKCE values and the browser address, through the local callback
 * server, to the exchange of the code for a session. The callback server tests run serve() on a
 * second thread while the test thread sends requests as the browser would. The full sign-in tests
 * instead put the browser's part in the open_url hook: it reads port and state from the address it
 * is given and calls back, while FakeAccountService answers the exchange. The port closing after a
 * sign-in ends is checked by a connection that must fail.
 */
#include "account/google_sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "base/http_client.h"
#include "bounded_wait.h"
#include "fake_account_service.h"
#include "loopback_server.h"

namespace qrv::account {
namespace {

using Kind = AccountError::Kind;
using namespace std::chrono_literals;

// Accepts the URL-safe base64 alphabet without "=", so padding fails the check. An empty string
// passes, which is why callers check the length as well.
bool is_b64url(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Unpadded base64 carries 6 bits per character. The challenge encodes a 32-byte SHA-256 digest:
// 256 / 6 rounds up to 43 characters. A state of 16 bytes is 128 bits, which rounds up to 22. The
// loop repeats because the values are random, and a wrong character might not show up in a single
// draw.
TEST(Pkce, LengthsAlphabetAndChallenge) {
    for (int i = 0; i < 50; ++i) {
        const PkcePair pair = pkce_pair();
        EXPECT_EQ(pair.verifier.size(), 64u);
        EXPECT_EQ(pair.challenge.size(), 43u);
        EXPECT_TRUE(is_b64url(pair.verifier)) << pair.verifier;
        EXPECT_TRUE(is_b64url(pair.challenge)) << pair.challenge;
        // The digest is taken over the verifier's text, not over bytes decoded from it.
        EXPECT_EQ(pair.challenge,
                  base64_encode(sha256_bytes(pair.verifier), Base64Alphabet::UrlSafe, Base64Padding::Unpadded));
        const std::string state = random_b64url(16);
        EXPECT_EQ(state.size(), 22u);
        EXPECT_TRUE(is_b64url(state));
    }
    EXPECT_NE(pkce_pair().verifier, pkce_pair().verifier);
}

TEST(GoogleSignInUrl, PathAndQueryOrder) {
    struct Case {
        std::string base;
        std::string expected;  // "" = fails
    };
    const Case cases[] = {
        {"https://qorvin.co", "https://qorvin.co/api/desktop/google?port=51234&state=S-_1&code_challenge=C_-2"},
        {"https://qorvin.co/", "https://qorvin.co/api/desktop/google?port=51234&state=S-_1&code_challenge=C_-2"},
        {"https://qorvin.co///", "https://qorvin.co/api/desktop/google?port=51234&state=S-_1&code_challenge=C_-2"},
        {"https://qorvin.co/app", "https://qorvin.co/app/api/desktop/google?port=51234&state=S-_1&code_challenge=C_-2"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9/api/desktop/google?port=51234&state=S-_1&code_challenge=C_-2"},
        {"not an address", ""},
        {"http://example.com", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto url = google_sign_in_url(c.base, 51234, "S-_1", "C_-2");
        // Stops at a mismatch, so the comparison below runs just for cases where an address was
        // both expected and returned.
        ASSERT_EQ(url.has_value(), !c.expected.empty());
        if (url) {
            EXPECT_EQ(*url, c.expected);
        }
    }
}

TEST(ResultPage, TitleTextIconAndCheckMark) {
    const std::string ok = result_page("Successful", "You may close this tab.", true);
    const std::string no = result_page("Sign-in cancelled", "Return to Qorvin.", false);
    for (const auto* page : {&ok, &no}) {
        EXPECT_NE(page->find("<title>Qorvin</title>"), std::string::npos);
        EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
        // The icon is embedded in the page as a data address. A separate image request would come
        // too late, because the callback server closes after one good callback.
        EXPECT_NE(page->find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
        EXPECT_NE(page->find("background:#212121"), std::string::npos);
    }
    EXPECT_NE(ok.find("Successful"), std::string::npos);
    EXPECT_NE(ok.find("M6.5 11.5l3 3 6-6.5"), std::string::npos);
    EXPECT_NE(no.find("Sign-in cancelled"), std::string::npos);
    // The check mark is the page's svg element, so its absence shows that a failed sign-in is not
    // drawn as a success.
    EXPECT_EQ(no.find("<svg"), std::string::npos);
}

// A reply with connected false means that no response came back at all. This keeps a closed port
// apart from a server that answered with an error status.
struct Reply {
    long status = 0;
    std::string content_type;
    std::string body;
    bool connected = false;
};

// Sends one request to the loopback port. Redirects are not followed, so the status is the
// server's own first answer. A failed send gives a default Reply instead of failing the test,
// because several tests expect the connection to fail.
Reply send_to(std::uint16_t port, const std::string& method, const std::string& target) {
    http::Request request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port) + target;
    request.timeout = test::kCrowdedMachineWait;
    request.max_redirects = 0;
    if (method == "POST") request.body = "a=b";
    auto response = http::send(request);
    if (!response) return {};
    return {response->status, response->header("content-type"), response->body, true};
}

// Plays the browser against a server waiting in serve() on another thread.
class CallbackServerTest : public ::testing::Test {
protected:
    // Binding to port 0 lets the system pick a free port, so parallel test runs do not collide.
    // The socket is bound before the thread starts, so the port is known when start() returns. The
    // limit is captured by value because the thread outlives this call.
    void start(std::chrono::milliseconds limit = 20s) {
        auto bound = CallbackServer::bind(0);
        ASSERT_TRUE(bound) << bound.error().message;
        server_ = std::move(*bound);
        port_ = server_->port();
        result_ = std::async(std::launch::async, [this, limit] { return server_->serve(kState, limit, cancel_); });
    }
    // Blocks until serve() returns. The future gives its result once, so each start() allows one
    // finish().
    AccountResult<std::string> finish() { return result_.get(); }

    static constexpr const char* kState = "Zm9vYmFyYmF6cXV4cXV1dQ";
    std::unique_ptr<CallbackServer> server_;
    std::uint16_t port_ = 0;
    CancelFlag cancel_;
    // Declared last so that it is destroyed first. A future from std::async waits for its thread
    // when destroyed, and that thread still uses server_ and cancel_. If a test stops early, this
    // wait can last until the time limit.
    std::future<AccountResult<std::string>> result_;
};

// One server takes the whole list in turn, so a stray that ended the wait would make the next
// request fail to connect. The good callback at the end proves that the server was still waiting
// with its state unchanged.
TEST_F(CallbackServerTest, StrayAndForgedRequestsGet400AndTheWaitGoesOn) {
    start();
    const std::string state = kState;
    const std::vector<std::pair<std::string, std::string>> strays = {
        {"GET", "/favicon.ico"},
        {"GET", "/"},
        {"GET", "/callback"},
        {"GET", "/callback?code=c1"},                                   // state missing
        {"GET", "/callback?state=wrong&code=c1"},                        // state wrong
        {"GET", "/callback?state=" + state + "x&code=c1"},               // longer state
        {"GET", "/callback?state=" + state.substr(1) + "&code=c1"},      // shorter state
        {"GET", "/callback?state=" + state + "&code=c1&error=cancelled"},  // both
        {"GET", "/callback?state=" + state},                             // neither
        {"GET", "/callback?state=" + state + "&state=wrong&code=c1"},    // last state counts
        {"GET", "/callback/?state=" + state + "&code=c1"},
        {"GET", "/Callback?state=" + state + "&code=c1"},
        {"GET", "/other?state=" + state + "&code=c1"},
        {"PUT", "/x?state=" + state + "&code=c1"},
        {"DELETE", "/favicon.ico"},
    };
    for (const auto& [method, target] : strays) {
        SCOPED_TRACE(method + " " + target);
        const Reply reply = send_to(port_, method, target);
        ASSERT_TRUE(reply.connected);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "Invalid sign-in callback");
        EXPECT_EQ(reply.content_type, "text/plain; charset=UTF-8");
    }
    // The last state is the right one here, the mirror image of the stray whose last state was
    // wrong. The code is form-decoded: "%2B" becomes "+", "+" becomes a space and "%3D" becomes
    // "=", so "a%2Bb+c%3D" arrives as "a+b c=".
    const Reply good = send_to(port_, "GET", "/callback?state=wrong&state=" + state + "&code=a%2Bb+c%3D");
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.content_type, "text/html; charset=utf-8");
    EXPECT_NE(good.body.find("Successful"), std::string::npos);
    auto code = finish();
    ASSERT_TRUE(code);
    EXPECT_EQ(code.value(), "a+b c=");
    // One good callback ends it: the port is closed afterwards.
    EXPECT_FALSE(send_to(port_, "GET", "/callback?state=" + state + "&code=again").connected);
}

TEST_F(CallbackServerTest, PostIsAcceptedAsWell) {
    start();
    // send_to() gives a POST the body "a=b", while code and state stay in the query. The callback
    // must therefore read its parameters from the query and not be upset by a body.
    const Reply reply = send_to(port_, "POST", std::string("/callback?code=c2&state=") + kState);
    EXPECT_EQ(reply.status, 200);
    auto code = finish();
    ASSERT_TRUE(code);
    EXPECT_EQ(code.value(), "c2");
}

// An error that comes with the right state ends the wait, unlike a stray request. "cancelled" maps
// to its own kind and other values share one message. The empty value shows that the parameter's
// presence counts, not its text. The browser still gets status 200, because the page is a proper
// answer to the person reading it.
TEST_F(CallbackServerTest, ErrorParameter) {
    struct Case {
        std::string error;
        AccountError expected;
    };
    const Case cases[] = {
        {"cancelled", AccountError::of(Kind::Cancelled)},
        {"access_denied", AccountError::message("Google sign-in did not complete. Please try again.")},
        {"", AccountError::message("Google sign-in did not complete. Please try again.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case needs a new server, since the callback before it ended the old one. finish()
        // has already collected that result, so replacing server_ here does not pull it from under
        // a running thread.
        start();
        const Reply reply = send_to(port_, "GET", std::string("/callback?state=") + kState + "&error=" + c.error);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("Sign-in cancelled"), std::string::npos);
        EXPECT_EQ(reply.body.find("<svg"), std::string::npos);
        auto result = finish();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
}

TEST_F(CallbackServerTest, CancelEndsTheWaitLongBeforeItsTimeLimit) {
    // A limit far beyond the wait below: only the cancel can end the wait in time.
    start(std::chrono::minutes(10));
    // Gives the other thread time to enter its wait, so that the cancel interrupts a wait in
    // progress.
    std::this_thread::sleep_for(50ms);
    cancel_.cancel();
    // Polls with a zero timeout, so a missed cancel fails here within the helper's bound. Calling
    // finish() directly would block for up to ten minutes instead.
    ASSERT_TRUE(test::wait_until([&] { return result_.wait_for(0s) == std::future_status::ready; },
                                 "the callback server saw the cancel"));
    auto result = finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Cancelled);
    EXPECT_FALSE(send_to(port_, "GET", "/").connected);
}

// Running out of time is reported with the same kind as a cancel, so a caller cannot tell the two
// apart by kind.
TEST_F(CallbackServerTest, TimeLimitEndsTheWaitAsCancelled) {
    start(300ms);
    auto result = finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Cancelled);
}

// The listening socket's local address, from the kernel's table: only 127.0.0.1.
TEST_F(CallbackServerTest, ListensOnLoopbackOnly) {
    start();
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::vector<std::string> local_addresses;
    // Room for a colon, four hex digits and the terminator. Port 51234 becomes ":C822"; the digits
    // are upper case and zero-padded because the table prints them that way.
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", port_);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A marks a listening socket, which leaves out connections that use the same port
        // number. The last five characters of the local address are the colon and the port. The
        // table's heading line fails the state test, so it needs no special handling.
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == port_hex) {
            local_addresses.push_back(local);
        }
    }
    ASSERT_EQ(local_addresses.size(), 1u);
    EXPECT_EQ(local_addresses[0], std::string("0100007F") + port_hex);
    cancel_.cancel();
    (void)finish();
}

TEST(RunCallbackServer, BusyPortIsAMessage) {
    test::LoopbackServer busy;
    busy.start();
    CancelFlag cancel;
    auto result = run_callback_server(static_cast<std::uint16_t>(busy.port()), "s", 1s, cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Message);
    // rfind() with start position 0 can match only at the front, which makes this a prefix test.
    // The text after the colon is left open and printed on failure.
    EXPECT_EQ(result.error().text.rfind("cannot listen on port " + std::to_string(busy.port()) + ": ", 0), 0u)
        << result.error().text;
}

// Listing the folder opens a descriptor of its own, which is counted too. Every call includes it,
// so differences between two calls are still exact.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The inner block destroys the bound server without a call to serve(). The count must rise while
// it lives, which shows that the measurement works, and then return to its old value. The failed
// connection confirms that the port is closed.
TEST(CallbackServer, ReleasesItsPortWhenNeverServed) {
    const int before = open_descriptors();
    std::uint16_t port = 0;
    {
        auto bound = CallbackServer::bind(0);
        ASSERT_TRUE(bound);
        port = (*bound)->port();
        EXPECT_GT(open_descriptors(), before);
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(send_to(port, "GET", "/").connected);
}

struct SignInUrl {
    std::uint16_t port = 0;
    std::string state;
    std::string challenge;
};

// An address that does not match gives port 0 and empty strings. The pattern is tied to the end of
// the address but not to its start, so any base address may come before the path. It also fixes
// the order of the parameters.
SignInUrl parse_sign_in_url(const std::string& url) {
    std::smatch match;
    static const std::regex pattern(R"(/api/desktop/google\?port=(\d+)&state=([A-Za-z0-9_-]+)&code_challenge=([A-Za-z0-9_-]+)$)");
    if (!std::regex_search(url, match, pattern)) return {};
    return {static_cast<std::uint16_t>(std::stoi(match[1])), match[2], match[3]};
}

// The added slash makes these tests also cover a base address that ends in one. The 64-character
// string is the device value that the exchange sends. QRV_CHECK is used because the ASSERT macros
// need a function that returns void.
AccountClient client_for(const test::FakeAccountService& service) {
    auto client = AccountClient::create(service.base_url() + "/", std::string(64, 'd'));
    QRV_CHECK(client.has_value());
    return std::move(*client);
}

TEST(GoogleSignIn, BrowserCallbackThenCodeExchange) {
    test::FakeAccountService service;
    auto client = client_for(service);
    CancelFlag cancel;
    SignInUrl seen_url;
    std::vector<Reply> replies;
    GoogleSignInOptions options;
    options.time_limit = test::kCrowdedMachineWait;
    // Runs inside google_sign_in() and waits for each reply, so the callback server must be
    // answering while this hook is still running. The first two requests must leave the sign-in
    // waiting; the third completes it.
    options.open_url = [&](const std::string& url) {
        seen_url = parse_sign_in_url(url);
        replies.push_back(send_to(seen_url.port, "GET", "/favicon.ico"));
        replies.push_back(send_to(seen_url.port, "GET", "/callback?state=forged&code=evil"));
        replies.push_back(send_to(seen_url.port, "GET", "/callback?code=g-code&state=" + seen_url.state));
    };
    auto session = google_sign_in(client, cancel, options);
    ASSERT_TRUE(session) << session.error().text;
    // The token comes from the exchange, the email and user id from the account request that
    // follows it.
    EXPECT_EQ(session.value(), (Session{"tok-google", "a@example.com", "user-1"}));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].status, 400);
    EXPECT_EQ(replies[1].status, 400);
    EXPECT_EQ(replies[2].status, 200);
    EXPECT_EQ(seen_url.state.size(), 22u);

    const auto seen = service.seen();
    // Exactly two requests: the exchange and the account lookup. The code "evil" with the wrong
    // state never led to an exchange.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/desktop/token/exchange");
    const Json body = Json::parse(seen[0].body);
    EXPECT_EQ(body["code"], "g-code");
    EXPECT_EQ(body["device"], std::string(64, 'd'));
    // The verifier sent matches the challenge the browser was given.
    const std::string verifier = body["code_verifier"];
    EXPECT_EQ(base64_encode(sha256_bytes(verifier), Base64Alphabet::UrlSafe, Base64Padding::Unpadded),
              seen_url.challenge);
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-google");
}

TEST(GoogleSignIn, CancelWhileWaitingSendsNothingToTheService) {
    test::FakeAccountService service;
    auto client = client_for(service);
    CancelFlag cancel;
    GoogleSignInOptions options;
    options.time_limit = test::kCrowdedMachineWait;
    std::uint16_t port = 0;
    options.open_url = [&](const std::string& url) { port = parse_sign_in_url(url).port; };
    // google_sign_in() blocks this thread, so the cancel has to come from another one.
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel.cancel();
    });
    auto session = google_sign_in(client, cancel, options);
    // Join before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    canceller.join();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, Kind::Cancelled);
    EXPECT_EQ(service.request_count(), 0);
    EXPECT_FALSE(send_to(port, "GET", "/").connected);
}

TEST(GoogleSignIn, CancelDuringTheExchangeDiscardsTheSession) {
    test::FakeAccountService service;
    CancelFlag cancel;
    test::FakeAnswer exchange{200, R"({"token":"tok-google"})"};
    // The hook runs when the exchange request has arrived, after the callback was accepted. It
    // holds a copy of the flag, so the test relies on copies sharing one state with the flag given
    // to google_sign_in(). The answer still carries a valid token, yet the result must be the
    // cancel.
    exchange.before = [cancel](const httplib::Request&, test::FakeAnswer&) { cancel.cancel(); };
    service.set("POST /api/desktop/token/exchange", exchange);
    auto client = client_for(service);
    GoogleSignInOptions options;
    options.open_url = [&](const std::string& url) {
        const auto parsed = parse_sign_in_url(url);
        send_to(parsed.port, "GET", "/callback?code=c&state=" + parsed.state);
    };
    auto session = google_sign_in(client, cancel, options);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, Kind::Cancelled);
}

TEST(GoogleSignIn, BrowserErrorAndExchangeFailures) {
    struct Case {
        std::string callback_tail;  // after state
        int exchange_status;
        AccountError expected;
    };
    // The first two cases leave the exchange at 200, so their errors can come only from the
    // callback. The last two deliver a code and fail at the exchange: 401 turns into a request to
    // try again, while 409 keeps its own kind and names the status.
    const Case cases[] = {
        {"&error=cancelled", 200, AccountError::of(Kind::Cancelled)},
        {"&error=access_denied", 200, AccountError::message("Google sign-in did not complete. Please try again.")},
        {"&code=c", 401, AccountError::message("Sign-in expired. Please try again.")},
        {"&code=c", 409, AccountError{Kind::Conflict, "qorvin.co answered 409 Conflict"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback_tail);
        test::FakeAccountService service;
        service.set("POST /api/desktop/token/exchange", test::FakeAnswer{c.exchange_status, ""});
        auto client = client_for(service);
        CancelFlag cancel;
        GoogleSignInOptions options;
        options.open_url = [&](const std::string& url) {
            const auto parsed = parse_sign_in_url(url);
            send_to(parsed.port, "GET", "/callback?state=" + parsed.state + c.callback_tail);
        };
        auto session = google_sign_in(client, cancel, options);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), c.expected);
    }
}

TEST(GoogleSignIn, NoBrowserAndNoCallbackEndsAtTheTimeLimit) {
    test::FakeAccountService service;
    auto client = client_for(service);
    CancelFlag cancel;
    GoogleSignInOptions options;
    options.time_limit = 300ms;
    // A browser that cannot be opened does not end the sign-in. The exception must be contained
    // and the wait go on, so the result is the time limit's Cancelled and not an error about the
    // browser.
    options.open_url = [](const std::string&) { throw std::runtime_error("no browser"); };
    auto session = google_sign_in(client, cancel, options);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, Kind::Cancelled);
}

}  // namespace
}  // namespace qrv::account

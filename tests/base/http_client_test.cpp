/*
 * Runs the HTTP client against a server on loopback and checks which URLs it accepts, how it
 * follows redirects and keeps cookies, and how failures are reported. Each test registers its
 * routes, starts the server and then sends requests to it. Whole responses come back from send,
 * while send_streaming passes the body on in chunks and can report progress and status or be
 * cancelled.
 */
#include "base/http_client.h"

#include <gtest/gtest.h>

#include "loopback_server.h"

namespace qrv::http {
namespace {

TEST(CheckUrlAllowed, HttpsAnywhereHttpOnlyLoopback) {
    struct Case {
        std::string_view url;
        bool ok;
    };
    // A name such as 127.0.0.1.example.com only begins like a loopback address, so the host has to
    // be judged whole and not by its prefix.
    const Case cases[] = {
        {"https://example.com/models/manifest.json", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.1.2.3/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:9/x", true},
        {"http://example.com/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/x", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check_url_allowed(c.url).has_value(), c.ok);
    }
}

TEST(Client, GetPostCookiesAndRedirects) {
    test::LoopbackServer srv;
    srv.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        // This cookie comes back in the /echo reply, so /hello has to be requested first and by
        // the same client.
        res.set_header("Set-Cookie", "sid=abc; Path=/");
        res.set_content("hi", "text/plain");
    });
    srv.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        // Joins body, Cookie and Origin with bars so that one comparison covers all three.
        res.set_content(req.body + "|" + req.get_header_value("Cookie") + "|" + req.get_header_value("Origin"),
                        "text/plain");
    });
    srv.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://example.com/evil");
    });
    srv.server().Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    srv.start();

    Client client(/*keep_cookies=*/true);
    auto hello = client.send({.url = srv.url("/hello")});
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(hello->status, 200);
    EXPECT_EQ(hello->body, "hi");
    // Looked up in lower case although the server sends Content-Type: header names match without
    // regard to case.
    EXPECT_EQ(hello->header("content-type"), "text/plain");

    auto echo = client.send({.method = "POST", .url = srv.url("/echo"), .headers = {{"Origin", "https://o"}}, .body = "b"});
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->status, 201);
    EXPECT_EQ(echo->body, "b|sid=abc|https://o");

    // The Location here is the bare path "/hello", which the client has to resolve against the URL
    // it asked for.
    auto hop = client.send({.url = srv.url("/hop")});
    ASSERT_TRUE(hop);
    EXPECT_EQ(hop->body, "hi");

    // A redirect off loopback to plain http is refused before any request is made.
    auto away = client.send({.url = srv.url("/away")});
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().code, ErrorCode::Invalid);
}

TEST(Client, NetworkFailuresAndCancel) {
    // Nothing listens on this port, so the connection is refused at once instead of timing out.
    auto refused = send({.url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Network);
    EXPECT_NE(refused.error().message.find("connection refused"), std::string::npos);

    test::LoopbackServer srv;
    srv.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // Five times the 100 ms timeout of the request below, so the client gives up well before
        // the reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        res.set_content("late", "text/plain");
    });
    srv.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    srv.start();
    auto slow = send({.url = srv.url("/slow"), .timeout = std::chrono::milliseconds(100)});
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().message.find("timed out"), std::string::npos);

    CancelFlag cancel;
    Client client;
    std::uint64_t last_received = 0;
    std::optional<std::uint64_t> last_total;
    // The chunk callback returns true, asking for more, so the stop can only come from the flag it
    // sets. That is why the error must be Cancelled.
    auto big = client.send_streaming({.url = srv.url("/big")}, [&](std::string_view) {
        cancel.cancel();
        return true;
    }, [&](std::uint64_t r, std::optional<std::uint64_t> t) { last_received = r; last_total = t; }, &cancel);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, ErrorCode::Cancelled);

    // The same client is used again after the cancelled transfer and must fetch the whole body.
    // This call overwrites the progress values left by the first one.
    auto whole = client.send_streaming({.url = srv.url("/big")}, [](std::string_view) { return true; },
        [&](std::uint64_t r, std::optional<std::uint64_t> t) { last_received = r; last_total = t; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(last_received, 1u << 20);
    // The total is known because the server announces the length of a body set in one piece.
    EXPECT_EQ(last_total, std::optional<std::uint64_t>(1u << 20));
}

TEST(UrlEncode, KeepsOnlyUnreserved) {
    // Escaping works byte by byte: é is two bytes in UTF-8 and becomes %C3%A9, while ~ is
    // unreserved and stays.
    EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

}  // namespace
}  // namespace qrv::http

namespace qrv::http {
namespace {

TEST(Client, FollowedRedirectBodiesNeverReachTheCaller) {
    test::LoopbackServer srv;
    srv.server().Get("/from", [](const httplib::Request&, httplib::Response& res) {
        // Built by hand instead of with set_redirect so that the 302 carries a body, which must
        // not end up in front of "data".
        res.status = 302;
        res.set_header("Location", "/to");
        res.set_content("redirect page", "text/plain");
    });
    srv.server().Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("data", "text/plain"); });
    srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("error page", "text/plain");
    });
    srv.start();
    Client client;
    auto followed = client.send({.url = srv.url("/from")});
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->body, "data");
    // With no redirects allowed, the 302 is returned as an ordinary response with its own body,
    // not as an error.
    auto unfollowed = client.send({.url = srv.url("/from"), .max_redirects = 0});
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status, 302);
    EXPECT_EQ(unfollowed->body, "redirect page");

    std::vector<long> statuses;
    std::string body;
    auto streamed = client.send_streaming(
        {.url = srv.url("/missing")}, [&](std::string_view chunk) { body.append(chunk); return true; }, {}, nullptr,
        [&](long status) { statuses.push_back(status); });
    // An HTTP error status is still a completed exchange: the call succeeds, and the caller learns
    // of the 404 through the status callback.
    ASSERT_TRUE(streamed);
    EXPECT_EQ(statuses, std::vector<long>{404});
    EXPECT_EQ(body, "error page");
}

}  // namespace
}  // namespace qrv::http

/*
 * Drives AccountClient over real HTTP on the loopback interface and checks what it sends and how
 * each answer becomes a session or an AccountError. A test sets canned answers on a
 * FakeAccountService, builds a client on its address through client_for, calls it, and then
 * compares the result or the requests the service has seen. The status table goes through run and
 * path_of, which must agree on the operation, and describe turns errors into text for comparing.
 * The last tests call the error and view helpers directly, without a server.
 */
#include "account/account_client.h"

#include <gtest/gtest.h>

#include "fake_account_service.h"
#include "loopback_server.h"

namespace qrv::account {
namespace {

using Kind = AccountError::Kind;
using namespace std::chrono_literals;

const std::string kDevice(64, 'a');

// Tests that expect a refused address call create directly, since a missing client fails the check
// here before it is dereferenced.
AccountClient client_for(const std::string& base, AccountClientOptions options = {}) {
    auto client = AccountClient::create(base, kDevice, options);
    QRV_CHECK(client.has_value());
    return std::move(*client);
}

std::string describe(const AccountError& error) {
    // Indexed by the numeric value of Kind, so the order must follow the enum; a kind added there
    // without a name here would read the wrong entry or run past the array. An error without text
    // comes out as "Network()".
    static const char* const kNames[] = {"Network",   "Cooldown",  "InvalidCode", "SignedOut",
                                         "Message",   "Cancelled", "Elsewhere",   "Conflict"};
    return std::string(kNames[static_cast<int>(error.kind)]) + "(" + error.text + ")";
}

enum class Op { SendCode, SignIn, Token, Account, Exchange };

struct Outcome {
    bool ok = false;
    std::string error;  // describe() of the failure
    Session session;
};

// Brings five calls with different result types to one Outcome so that a table can hold them. The
// arguments are fixed, which leaves the answer set on the service as the only thing that varies
// between rows of one operation.
Outcome run(Op op, AccountClient& client) {
    const auto from_session = [](AccountResult<Session> r) {
        return r ? Outcome{true, "", r.value()} : Outcome{false, describe(r.error()), {}};
    };
    switch (op) {
        case Op::SendCode: {
            auto r = client.send_email_code("a@example.com");
            return r ? Outcome{true, "", {}} : Outcome{false, describe(r.error()), {}};
        }
        case Op::SignIn: return from_session(client.sign_in_email_code("a@example.com", "123456"));
        case Op::Token: return from_session(client.request_desktop_token());
        case Op::Account: return from_session(client.fetch_account("tok-stored"));
        case Op::Exchange: return from_session(client.exchange_code("code-1", "verifier-1"));
    }
    return {};
}

// The text must equal the key under which the service looks up its answer, method included. For
// SignIn it names only the first of the three requests a sign-in makes, so the table gives failing
// statuses there and the error comes from that step.
const char* path_of(Op op) {
    switch (op) {
        case Op::SendCode: return "POST /api/auth/email-otp/send-verification-otp";
        case Op::SignIn: return "POST /api/auth/sign-in/email-otp";
        case Op::Token: return "POST /api/desktop/token";
        case Op::Account: return "GET /api/desktop/account";
        case Op::Exchange: return "POST /api/desktop/token/exchange";
    }
    return "";
}

// The same status means different things by operation: 429 is Cooldown for SendCode but a plain
// Message for SignIn, and 401 is InvalidCode, SignedOut or an expired sign-in. Elsewhere needs
// both status 401 and the code inside the error object; the same code at the top level or under
// 403 gives SignedOut.
TEST(AccountClient, StatusByOperationTable) {
    const std::string host = "qorvin.co answered ";
    struct Case {
        Op op;
        int status;
        std::string body;
        std::string expected;  // "" = success
    };
    const Case cases[] = {
        {Op::SendCode, 200, "", ""},
        {Op::SendCode, 204, "", ""},
        {Op::SendCode, 429, R"({"message":"slow down"})", "Cooldown()"},
        {Op::SendCode, 503, R"({"message":"mail is down"})", "Message(We couldn't send the email. Try again.)"},
        {Op::SendCode, 400, R"({"message":"bad address"})", "Message(bad address)"},
        {Op::SendCode, 500, "", "Message(" + host + "500 Internal Server Error)"},
        {Op::SignIn, 400, "", "InvalidCode()"},
        {Op::SignIn, 401, "", "InvalidCode()"},
        {Op::SignIn, 403, "", "InvalidCode()"},
        {Op::SignIn, 402, R"({"error":{"message":"pay first"}})", "Message(pay first)"},
        {Op::SignIn, 429, "", "Message(" + host + "429 Too Many Requests)"},
        {Op::Token, 409, R"({"error":"device limit"})", "Conflict(device limit)"},
        {Op::Token, 401, R"({"message":"x"})", "SignedOut()"},
        {Op::Token, 503, R"({"message":"busy"})", "Message(busy)"},
        {Op::Token, 200, R"({"token":5})", "Message(no token in response)"},
        {Op::Token, 200, R"({"other":"x"})", "Message(no token in response)"},
        {Op::Token, 200, R"([])", "Message(no token in response)"},
        {Op::Account, 200, R"([])", ""},
        {Op::Account, 401, R"({"error":{"code":"signed_in_elsewhere"}})", "Elsewhere()"},
        {Op::Account, 401, R"({"code":"signed_in_elsewhere"})", "SignedOut()"},
        {Op::Account, 401, "", "SignedOut()"},
        {Op::Account, 401, R"({"error":{"code":"expired"}})", "SignedOut()"},
        {Op::Account, 403, R"({"error":{"code":"signed_in_elsewhere"}})", "SignedOut()"},
        {Op::Account, 500, R"({"message":42,"error":"b"})", "Message(" + host + "500 Internal Server Error)"},
        {Op::Account, 599, "", "Message(" + host + "599 <unknown status code>)"},
        {Op::Exchange, 401, R"({"message":"x"})", "Message(Sign-in expired. Please try again.)"},
        {Op::Exchange, 409, R"({"message":"in use"})", "Conflict(in use)"},
        {Op::Exchange, 400, R"({"message":"bad code"})", "Message(bad code)"},
        {Op::Exchange, 200, R"({"token":null})", "Message(no token in response)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(path_of(c.op)) + " " + std::to_string(c.status) + " " + c.body);
        // A new service and client for each row keep answers and cookies of one row out of the
        // next.
        test::FakeAccountService service;
        service.set(path_of(c.op), test::FakeAnswer{c.status, c.body});
        auto client = client_for(service.base_url());
        const Outcome outcome = run(c.op, client);
        // An empty expected text stands for success, and a successful Outcome has an empty error,
        // so the two checks agree.
        EXPECT_EQ(outcome.ok, c.expected.empty());
        EXPECT_EQ(outcome.error, c.expected);
    }
}

// The token comes from the argument and the rest from the body. Fields that are missing or not
// strings, and bodies that are valid JSON but no object, give empty texts rather than a failure.
TEST(AccountClient, SuccessfulAccountAnswersMakeSessions) {
    struct Case {
        std::string body;
        Session expected;
    };
    const Case cases[] = {
        {R"({"email":"a@example.com","userId":"user-1"})", {"tok-stored", "a@example.com", "user-1"}},
        {R"({"email":"a@example.com"})", {"tok-stored", "a@example.com", ""}},
        {R"({"email":7,"userId":null,"extra":true})", {"tok-stored", "", ""}},
        {R"([])", {"tok-stored", "", ""}},
        {R"("text")", {"tok-stored", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        test::FakeAccountService service;
        service.set("GET /api/desktop/account", test::FakeAnswer{200, c.body});
        auto client = client_for(service.base_url());
        auto session = client.fetch_account("tok-stored");
        ASSERT_TRUE(session);
        EXPECT_EQ(session.value(), c.expected);
    }
}

TEST(AccountClient, UndecodableBodiesAreMessagesThatDoNotQuoteTheBody) {
    test::FakeAccountService service;
    // The body breaks off inside the token string, so a parser message that quoted its input would
    // carry the fragment into the error text.
    service.set("POST /api/desktop/token/exchange", test::FakeAnswer{200, R"({"token":"secret-fragment)"});
    auto client = client_for(service.base_url());
    auto session = client.exchange_code("c", "v");
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, Kind::Message);
    EXPECT_EQ(session.error().text.rfind("error decoding response body", 0), 0u) << session.error().text;
    EXPECT_EQ(session.error().text.find("secret"), std::string::npos) << session.error().text;

    // An empty body is not JSON and fails even with status 200, unlike the [] in the test above.
    service.set("GET /api/desktop/account", test::FakeAnswer{200, ""});
    auto empty = client.fetch_account("t");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text.rfind("error decoding response body", 0), 0u);
}

// One sign-in takes three requests in a fixed order: the code is traded for a cookie, the cookie
// for a token, and the token for the email and user id. Everything but the token in the session
// therefore comes from the account answer.
TEST(AccountClient, EmailSignInCarriesTheCookieToTheTokenCall) {
    test::FakeAccountService service;
    auto client = client_for(service.base_url() + "///");
    auto session = client.sign_in_email_code("a@example.com", "123456");
    ASSERT_TRUE(session) << describe(session.error());
    EXPECT_EQ(session.value(), (Session{"tok-email", "a@example.com", "user-1"}));

    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/api/auth/sign-in/email-otp");
    EXPECT_EQ(seen[0].body, R"({"email":"a@example.com","otp":"123456"})");
    EXPECT_EQ(seen[1].path, "/api/desktop/token");
    // The device goes in the JSON body here but in a header on the account request.
    EXPECT_EQ(seen[1].body, R"({"device":")" + kDevice + R"("})");
    EXPECT_NE(seen[1].header("Cookie").find("sid=cookie-1"), std::string::npos);
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[2].path, "/api/desktop/account");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok-email");
    EXPECT_EQ(seen[2].header("device"), kDevice);
    for (const auto& request : seen) {
        // Trailing "/" of the site address are gone from both the paths and the Origin.
        EXPECT_EQ(request.header("Origin"), service.base_url());
        if (request.method == "POST") {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
    }

    // A new client has an empty cookie store: the token call is refused.
    auto fresh = client_for(service.base_url());
    auto refused = fresh.request_desktop_token();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::SignedOut);
}

TEST(AccountClient, RequestBodiesAndHeaders) {
    test::FakeAccountService service;
    auto client = client_for(service.base_url() + "/");
    ASSERT_TRUE(client.send_email_code("a@example.com"));
    // One call, two requests: the exchange yields tok-google, and the account is then fetched with
    // it, which is why four requests are seen for three calls. The quotes in the code show that it
    // is escaped as JSON.
    ASSERT_TRUE(client.exchange_code("code \"1\"", "verifier-1"));
    client.revoke_desktop_token("tok-old");
    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].body, R"({"email":"a@example.com","type":"sign-in"})");
    EXPECT_EQ(seen[1].body, R"({"code":"code \"1\"","code_verifier":"verifier-1","device":")" + kDevice + R"("})");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok-google");
    EXPECT_EQ(seen[3].method, "DELETE");
    EXPECT_EQ(seen[3].path, "/api/desktop/token");
    EXPECT_EQ(seen[3].header("Authorization"), "Bearer tok-old");
}

TEST(AccountClient, TransportFailuresAreNetwork) {
    const std::string refused_base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
    for (Op op : {Op::SendCode, Op::SignIn, Op::Token, Op::Account, Op::Exchange}) {
        SCOPED_TRACE(path_of(op));
        auto client = client_for(refused_base);
        EXPECT_EQ(run(op, client).error, "Network()");
    }
    client_for(refused_base).revoke_desktop_token("t");  // ignored

    test::FakeAccountService slow;
    for (Op op : {Op::SendCode, Op::Account}) {
        SCOPED_TRACE(path_of(op));
        test::FakeAnswer answer{200, "{}"};
        // Six times the client's limit of 100 ms, so the timeout comes first even with some
        // scheduling delay.
        answer.delay = 600ms;
        slow.set(path_of(op), answer);
        auto client = client_for(slow.base_url(), AccountClientOptions{100ms});
        EXPECT_EQ(run(op, client).error, "Network()");
    }
}

TEST(AccountClient, AddressesThatCannotBeUsed) {
    // A control character cannot stand in the Origin header: no client, no request.
    for (const char* base : {"https://qorvin.co\n", "https://qor\x01vin.co", "https://qorvin.co\x7f"}) {
        EXPECT_FALSE(AccountClient::create(base, kDevice));
    }
    // A tab is allowed in a header value, unlike the control characters above, and bytes beyond
    // 0x7f are allowed too. Creating a client does not prove that its address can be requested, as
    // the next group shows.
    EXPECT_TRUE(AccountClient::create("https://qorvin.co\t", kDevice));
    EXPECT_TRUE(AccountClient::create("https://qörvin.co", kDevice));
    EXPECT_EQ(client_for("https://qorvin.co//").base_url(), "https://qorvin.co");

    // Not an address, or plain http to a remote host: a Message, nothing sent.
    for (const char* base : {"not a url", "http://example.com"}) {
        SCOPED_TRACE(base);
        auto client = client_for(base);
        auto sent = client.send_email_code("a@example.com");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, Kind::Message);
        EXPECT_FALSE(sent.error().text.empty());
    }

    // The device identifier's failure is the client's failure, unchanged.
    auto no_device = account_client("https://qorvin.co", Result<std::string>(make_error(ErrorCode::Io, "no machine id")));
    ASSERT_FALSE(no_device);
    EXPECT_EQ(no_device.error().message, "no machine id");
}

// The second server would answer a followed GET with {}, which is a valid account body, so
// following the redirect would show up as a session. The DELETE reports no result; for it the
// request count is the only evidence.
TEST(AccountClient, BearerTokenIsNeverSentAcrossARedirect) {
    test::LoopbackServer elsewhere;
    elsewhere.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    elsewhere.start();
    test::FakeAccountService service;
    service.set("GET /api/desktop/account",
                test::FakeAnswer{302, "", {{"Location", elsewhere.url("/steal")}}});
    service.set("DELETE /api/desktop/token", test::FakeAnswer{307, "", {{"Location", elsewhere.url("/steal")}}});
    auto client = client_for(service.base_url());
    auto session = client.fetch_account("tok-secret");
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, Kind::Message);
    client.revoke_desktop_token("tok-secret");
    EXPECT_EQ(elsewhere.request_count(), 0);
}

// A message inside the error object comes first, then the top-level message, then error as plain
// text. A message that is present but not a string, null included, ends the search even with a
// usable error beside it, and the status line is used.
TEST(ApiErrorMessage, CandidatesInOrder) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {400, R"({"message":"a","error":"b"})", "a"},
        {400, R"({"error":{"message":"c"},"message":"a"})", "c"},
        {400, R"({"error":"b"})", "b"},
        {400, R"({"message":42,"error":"b"})", "qorvin.co answered 400 Bad Request"},
        {400, R"({"error":{"code":"x"}})", "qorvin.co answered 400 Bad Request"},
        {502, "<html>bad gateway</html>", "qorvin.co answered 502 Bad Gateway"},
        {418, "", "qorvin.co answered 418 I'm a teapot"},
        {499, "[]", "qorvin.co answered 499 <unknown status code>"},
        {404, R"({"message":null,"error":"b"})", "qorvin.co answered 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http::Response response;
        response.status = c.status;
        response.body = c.body;
        EXPECT_EQ(api_error_message(response), c.expected);
    }
}

// ErrorCode::Network alone does not decide: too many redirects carries the same code but means
// that a server did answer, so its text is kept as a Message. Expected values built with of have
// no text.
TEST(MapTransportError, NetworkOnlyForTransportFailures) {
    struct Case {
        Error error;
        AccountError expected;
    };
    const Case cases[] = {
        {make_error(ErrorCode::Network, "error sending request: connection refused"), AccountError::of(Kind::Network)},
        {make_error(ErrorCode::Network, "error sending request: operation timed out"), AccountError::of(Kind::Network)},
        {make_error(ErrorCode::Network, "error sending request: dns error"), AccountError::of(Kind::Network)},
        {make_error(ErrorCode::Network, "error sending request: too many redirects"),
         AccountError::message("error sending request: too many redirects")},
        {make_error(ErrorCode::Invalid, "invalid URL"), AccountError::message("invalid URL")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(map_transport_error(c.error), c.expected);
    }
}

TEST(AccountView, CarriesOnlyTheEmail) {
    const Json view = account_view_json(account_view({"tok", "a@example.com", "user-1"}));
    // The whole text is compared, so any further field, such as the token or user id, would fail
    // the test.
    EXPECT_EQ(to_compact_json(view), R"({"email":"a@example.com"})");
}

}  // namespace
}  // namespace qrv::account

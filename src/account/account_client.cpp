/*
 * Signs a device in to the account service over HTTP and turns each answer into a session or an
 * error the interface can show. There are two ways in: an emailed code, whose sign-in leaves a
 * cookie session that is then traded for a device token, or an authorization code exchanged
 * together with its verifier. Both end in token_answer, which takes the bearer token from the body
 * and passes it to fetch_account, so a session is returned only after the service has accepted
 * that token. Requests carry a bare path until send adds the base address, Origin header and
 * timeout.
 */
#include "account/account_client.h"

#include <cstdio>

namespace qrv::account {
namespace {

using Kind = AccountError::Kind;

bool is_success(long status) { return status >= 200 && status <= 299; }

// The body as JSON, or null when it cannot be read.
Json body_or_null(const http::Response& response) {
    JsonReadOptions options;
    // Repeated keys are tolerated, so an answer that has them still yields its error text.
    options.reject_duplicate_keys = false;
    auto parsed = parse_json(response.body, options);
    // Null is not an object, so member() finds nothing in it and callers fall through to their
    // defaults without a separate failure path.
    return parsed ? std::move(*parsed) : Json();
}

// The reader's message quotes the text it stopped at, which can be part of a token: keep only
// the description of the fault.
std::string describe_decode_fault(std::string message) {
    // Everything from the marker on is cut: "unexpected end; last read: 'abc'" becomes "unexpected
    // end". This relies on the reader's exact wording.
    if (const auto quote = message.find("; last read"); quote != std::string::npos) message.resize(quote);
    // The library's tag is dropped as well: "[json.exception.parse_error.101] parse error" leaves
    // "parse error", the 2 skipping the bracket and the space.
    if (message.rfind("[json.exception.", 0) == 0) {
        if (const auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    }
    return "error decoding response body: " + message;
}

// Used for success answers, where an unreadable body is an error to report; body_or_null serves
// error answers, where the status already tells the outcome.
Result<Json> decode_body(const http::Response& response) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto parsed = parse_json(response.body, options);
    if (!parsed) return make_error(ErrorCode::Parse, describe_decode_fault(parsed.error().message));
    return parsed;
}

// A member of an object, or nullptr.
const Json* member(const Json& value, const char* name) {
    // The type check comes first so that arrays, strings and null can be passed in, which lets
    // lookups be chained on untrusted answers. The returned pointer refers into value and lasts
    // only as long as it does.
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// A missing member and one of another type both read as empty, so callers cannot tell these from a
// real empty string.
std::string string_member_or_empty(const Json& value, const char* name) {
    const Json* found = member(value, name);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

// Gives nullptr for a status outside the table; status_text supplies the substitute words.
const char* reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

}  // namespace

// Only the email is copied out, which keeps the token and user id away from whatever receives the
// view.
AccountView account_view(const Session& session) { return AccountView{session.email}; }

Json account_view_json(const AccountView& view) {
    Json object = Json::object();
    object["email"] = view.email;
    return object;
}

// For example 404 gives "404 Not Found" and 299 gives "299 <unknown status code>". Codes are
// padded to three digits, and snprintf cuts an absurdly long number to fit the buffer.
std::string status_text(long status) {
    char code[16];
    std::snprintf(code, sizeof code, "%03ld", status);
    const char* phrase = reason_phrase(status);
    return std::string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

// Looks for the service's own words in three places, in order: error.message, then message, then
// error itself as plain text. So {"error":"busy"} gives "busy", because member() finds no message
// inside a string. The first candidate present decides: if it is not a string, the later places
// are not tried and the host and status are reported instead.
std::string api_error_message(const http::Response& response) {
    const Json body = body_or_null(response);
    const Json* candidate = nullptr;
    if (const Json* error = member(body, "error")) candidate = member(*error, "message");
    if (!candidate) candidate = member(body, "message");
    if (!candidate) candidate = member(body, "error");
    if (candidate && candidate->is_string()) return candidate->get<std::string>();
    return std::string(kAccountServiceHost) + " answered " + status_text(response.status);
}

AccountError map_transport_error(const Error& error) {
    // The HTTP client reports every failure to connect, send or receive (refused, unreachable,
    // DNS, TLS, timed out, dropped) as Network; a redirect loop is not a transport problem.
    if (error.code == ErrorCode::Network && error.message.find("too many redirects") == std::string::npos) {
        return AccountError::of(Kind::Network);
    }
    // Other failures, the redirect loop included, keep the client's own text instead of being
    // shown as a connection problem.
    return AccountError::message(error.message);
}

Result<AccountClient> AccountClient::create(std::string_view base_address, std::string device_id,
                                            AccountClientOptions options) {
    // Trailing slashes go because every request path starts with one; "host//" plus "/api" must
    // become "host/api".
    std::string base_url(base_address);
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    // The address is also sent as the Origin header, where a line break would end the value early,
    // so control characters other than tab are refused. The unsigned type matters: with a signed
    // char, bytes from 128 up would be negative and refused too.
    for (unsigned char c : base_url) {
        if ((c < 32 && c != '\t') || c == 127) {
            return make_error(ErrorCode::Invalid, "failed to parse header value");
        }
    }
    return AccountClient(std::move(base_url), std::move(device_id), options);
}

AccountClient::AccountClient(std::string base_url, std::string device_id, AccountClientOptions options)
    : base_url_(std::move(base_url)), device_id_(std::move(device_id)), options_(options) {}

Result<AccountClient> account_client(std::string_view base_address, const Result<std::string>& device_id,
                                     AccountClientOptions options) {
    // A failed device id is passed on before the address is looked at, so its error wins when both
    // are bad.
    if (!device_id) return device_id.error();
    return AccountClient::create(base_address, *device_id, options);
}

// Every request passes through here. On entry the url holds only a path; passing a full address
// would join two addresses.
Result<http::Response> AccountClient::send(http::Request request) {
    request.url = base_url_ + request.url;
    request.headers.emplace_back("Origin", base_url_);
    request.timeout = options_.timeout;
    return http_.send(request);
}

Result<http::Response> AccountClient::post_json(const std::string& path, const Json& body) {
    http::Request request;
    request.method = "POST";
    request.url = path;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = to_compact_json(body);
    return send(std::move(request));
}

AccountStatus AccountClient::send_email_code(const std::string& email) {
    Json body = Json::object();
    body["email"] = email;
    body["type"] = "sign-in";
    auto response = post_json("/api/auth/email-otp/send-verification-otp", body);
    if (!response) return map_transport_error(response.error());
    if (is_success(response->status)) return Done{};
    // Too many requests gets its own kind, so callers can tell a wait from a failure.
    if (response->status == 429) return AccountError::of(Kind::Cooldown);
    if (response->status == 503) return AccountError::message("We couldn't send the email. Try again.");
    return AccountError::message(api_error_message(*response));
}

AccountResult<Session> AccountClient::sign_in_email_code(const std::string& email, const std::string& code) {
    Json body = Json::object();
    body["email"] = email;
    body["otp"] = code;
    auto response = post_json("/api/auth/sign-in/email-otp", body);
    if (!response) return map_transport_error(response.error());
    // The cookie session this answer set carries over to the token request on this client.
    if (is_success(response->status)) return request_desktop_token();
    const long status = response->status;
    // At this step a refusal means the typed code was not accepted, not that an existing session
    // ended.
    if (status == 400 || status == 401 || status == 403) return AccountError::of(Kind::InvalidCode);
    return AccountError::message(api_error_message(*response));
}

// No credential is added here: the request is recognised by the cookie that sign_in_email_code
// left in http_, so it has to follow that call on the same client.
AccountResult<Session> AccountClient::request_desktop_token() {
    Json body = Json::object();
    body["device"] = device_id_;
    auto response = post_json("/api/desktop/token", body);
    if (!response) return map_transport_error(response.error());
    const long status = response->status;
    // A conflict keeps both its kind and the service's explanation, unlike the kinds built without
    // a message.
    if (status == 409) return AccountError{Kind::Conflict, api_error_message(*response)};
    if (status == 401) return AccountError::of(Kind::SignedOut);
    if (!is_success(status)) return AccountError::message(api_error_message(*response));
    return token_answer(*response);
}

AccountResult<Session> AccountClient::exchange_code(const std::string& code, const std::string& code_verifier) {
    Json body = Json::object();
    body["code"] = code;
    body["code_verifier"] = code_verifier;
    body["device"] = device_id_;
    auto response = post_json("/api/desktop/token/exchange", body);
    if (!response) return map_transport_error(response.error());
    const long status = response->status;
    // Here 401 is about the one-time code, as no session exists yet, so the user is told to start
    // again and not that they were signed out.
    if (status == 401) return AccountError::message("Sign-in expired. Please try again.");
    if (status == 409) return AccountError{Kind::Conflict, api_error_message(*response)};
    if (!is_success(status)) return AccountError::message(api_error_message(*response));
    return token_answer(*response);
}

AccountResult<Session> AccountClient::token_answer(const http::Response& response) {
    auto body = decode_body(response);
    if (!body) return AccountError::message(body.error().message);
    const Json* token = member(*body, "token");
    // A success status alone is not enough; without a string token there is nothing to authorize
    // the account request with.
    if (!token || !token->is_string()) return AccountError::message("no token in response");
    return fetch_account(token->get<std::string>());
}

AccountResult<Session> AccountClient::fetch_account(const std::string& token) {
    http::Request request;
    request.url = "/api/desktop/account";
    request.headers = {{"device", device_id_}, {"Authorization", "Bearer " + token}};
    // The client re-sends every header on each redirect hop; the bearer token must never go to
    // another host, so a redirect is answered as it is (an unexpected status).
    request.max_redirects = 0;
    auto response = send(std::move(request));
    if (!response) return map_transport_error(response.error());
    const long status = response->status;
    if (is_success(status)) {
        auto body = decode_body(*response);
        if (!body) return AccountError::message(body.error().message);
        // Missing email or userId fields become empty strings and do not fail the sign-in.
        return Session{token, string_member_or_empty(*body, "email"), string_member_or_empty(*body, "userId")};
    }
    if (status == 401) {
        const Json body = body_or_null(*response);
        const Json* error = member(body, "error");
        const Json* code = error ? member(*error, "code") : nullptr;
        // The code inside the error object separates a session displaced by another device from
        // one that simply ended; any other 401, even with an unreadable body, counts as signed
        // out.
        if (code && code->is_string() && code->get<std::string>() == "signed_in_elsewhere") {
            return AccountError::of(Kind::Elsewhere);
        }
        return AccountError::of(Kind::SignedOut);
    }
    if (status == 403) return AccountError::of(Kind::SignedOut);
    return AccountError::message(api_error_message(*response));
}

// The outcome is dropped, so callers cannot learn whether the service revoked the token. Redirects
// are off for the same reason as in fetch_account: the request carries the bearer token.
void AccountClient::revoke_desktop_token(const std::string& token) {
    http::Request request;
    request.method = "DELETE";
    request.url = "/api/desktop/token";
    request.headers = {{"Authorization", "Bearer " + token}};
    request.max_redirects = 0;
    (void)send(std::move(request));
}

}  // namespace qrv::account

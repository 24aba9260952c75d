#pragma once
// Client of the maker's account service: /api/auth/ (e-mail code sign-in with a cookie session)
// and /api/desktop/ (desktop token, account record, Google code exchange). One client per
// command; it is used by one thread and dropped when the command ends.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "account/session.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/result.h"

namespace qrv::account {

// A failed account operation.
struct AccountError {
    enum class Kind { Network, Cooldown, InvalidCode, SignedOut, Message, Cancelled, Elsewhere, Conflict };
    Kind kind = Kind::Message;
    std::string text;  // Message and Conflict only

    static AccountError of(Kind kind) { return {kind, {}}; }
    static AccountError message(std::string text) { return {Kind::Message, std::move(text)}; }
    bool operator==(const AccountError&) const = default;
};

// A value or an AccountError.
template <typename T>
class [[nodiscard]] AccountResult {
public:
    AccountResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}          // NOLINT
    AccountResult(AccountError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const AccountError& error() const& { return std::get<1>(state_); }

private:
    std::variant<T, AccountError> state_;
};
struct Done {};
using AccountStatus = AccountResult<Done>;

// What the interface sees of an account; the token and user id stay native.
struct AccountView {
    std::string email;
};
[[nodiscard]] AccountView account_view(const Session& session);
// {"email": ...}
[[nodiscard]] Json account_view_json(const AccountView& view);

struct AccountClientOptions {
    // Limit for one whole request: connecting, sending, the answer's head and its (small JSON)
    // body. Tests make it short.
    std::chrono::milliseconds timeout{15000};
};

class AccountClient {
public:
    // base_url: the site address with every trailing "/" removed. Fails (Invalid) when it holds a
    // byte that cannot stand in the Origin header (below 32 except tab, or 127).
    [[nodiscard]] static Result<AccountClient> create(std::string_view base_address, std::string device_id,
                                                      AccountClientOptions options = {});

    [[nodiscard]] const std::string& base_url() const noexcept { return base_url_; }
    [[nodiscard]] const std::string& device_id() const noexcept { return device_id_; }

    // POST /api/auth/email-otp/send-verification-otp.
    [[nodiscard]] AccountStatus send_email_code(const std::string& email);
    // POST /api/auth/sign-in/email-otp, then the desktop token with the cookie it set.
    [[nodiscard]] AccountResult<Session> sign_in_email_code(const std::string& email, const std::string& code);
    // POST /api/desktop/token, then the account.
    [[nodiscard]] AccountResult<Session> request_desktop_token();
    // GET /api/desktop/account with the bearer token.
    [[nodiscard]] AccountResult<Session> fetch_account(const std::string& token);
    // POST /api/desktop/token/exchange with the Google sign-in code and PKCE verifier.
    [[nodiscard]] AccountResult<Session> exchange_code(const std::string& code, const std::string& code_verifier);
    // DELETE /api/desktop/token; every outcome is ignored.
    void revoke_desktop_token(const std::string& token);

private:
    AccountClient(std::string base_url, std::string device_id, AccountClientOptions options);
    Result<http::Response> post_json(const std::string& path, const Json& body);
    Result<http::Response> send(http::Request request);
    AccountResult<Session> token_answer(const http::Response& response);

    std::string base_url_;
    std::string device_id_;
    AccountClientOptions options_;
    http::Client http_{/*keep_cookies=*/true};
};

// account_client: a client for `base_address` with this machine's device id, or the failure
// text of either. `device_id` is the process-wide identifier (64 hex digits) or its failure.
[[nodiscard]] Result<AccountClient> account_client(std::string_view base_address, const Result<std::string>& device_id,
                                                   AccountClientOptions options = {});

// The account service's host, named in the text for an unexpected answer without a message.
inline constexpr std::string_view kAccountServiceHost = "qorvin.co";

// The user-facing text of an unexpected answer: /error/message, else "message", else "error"
// of its JSON body when that first candidate is a string, else "<host> answered 502 Bad Gateway".
[[nodiscard]] std::string api_error_message(const http::Response& response);
// "502 Bad Gateway"; "<unknown status code>" for a code without a standard phrase.
[[nodiscard]] std::string status_text(long status);
// An HTTP client failure: transport failures are Network, anything else a Message with its text.
[[nodiscard]] AccountError map_transport_error(const Error& error);

}  // namespace qrv::account

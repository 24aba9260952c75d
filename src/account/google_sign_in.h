#pragma once
// Google sign-in: the system browser opens the account service's Google page, which ends by
// sending the browser to a one-shot HTTP server on 127.0.0.1; the code it carries is exchanged
// for a desktop token with a PKCE verifier.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/account_client.h"
#include "base/cancel_flag.h"
#include "base/result.h"

namespace qrv::account {

// `count` secure random bytes as unpadded URL-safe Base64.
[[nodiscard]] std::string random_b64url(std::size_t count);

struct PkcePair {
    std::string verifier;   // 64 characters
    std::string challenge;  // 43 characters: unpadded URL-safe Base64 of SHA-256(verifier)
};
[[nodiscard]] PkcePair pkce_pair();

// base (trailing "/" removed) + "/api/desktop/google?port=..&state=..&code_challenge=..".
// Fails (Invalid) when the result is not an https address (plain http only to loopback).
[[nodiscard]] Result<std::string> google_sign_in_url(std::string_view base_address, std::uint16_t port,
                                                     std::string_view state, std::string_view code_challenge);

// The HTML page shown in the browser after the callback.
[[nodiscard]] std::string result_page(std::string_view title, std::string_view text, bool show_check);

// The loopback callback server: bound on 127.0.0.1 when created, serving from serve() until it
// returns. Only a request (any method) to exactly /callback with the expected state and one of
// code or error ends the wait; everything else gets 400 "Invalid sign-in callback".
class CallbackServer {
public:
    // Binds 127.0.0.1:`port` (0: a free port the OS picks). Fails with the OS text.
    [[nodiscard]] static Result<std::unique_ptr<CallbackServer>> bind(std::uint16_t port);
    ~CallbackServer();
    CallbackServer(const CallbackServer&) = delete;
    CallbackServer& operator=(const CallbackServer&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;

    // Blocks until a good callback (its code), an error callback (Cancelled, or Message), the
    // cancel flag (looked at every 250 ms at most) or `time_limit` (Cancelled). The server stops
    // listening before this returns. Call once.
    [[nodiscard]] AccountResult<std::string> serve(const std::string& state, std::chrono::milliseconds time_limit,
                                                   const CancelFlag& cancel);

    struct Impl;

private:
    explicit CallbackServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// bind(port) then serve(); a bind failure gives Message "cannot listen on port N: <reason>".
[[nodiscard]] AccountResult<std::string> run_callback_server(std::uint16_t port, const std::string& state,
                                                             std::chrono::milliseconds time_limit,
                                                             const CancelFlag& cancel);

struct GoogleSignInOptions {
    std::chrono::milliseconds time_limit{std::chrono::seconds(300)};
    // Opens the sign-in address in the default browser; failures are ignored (the user can
    // still cancel). Tests play the browser here.
    std::function<void(const std::string& url)> open_url;
};

// The whole sign-in on the calling (blocking) thread, with the listener on a thread of its own
// that is joined before returning. Cancelled when `cancel` is set while waiting or during the
// code exchange.
[[nodiscard]] AccountResult<Session> google_sign_in(AccountClient& client, const CancelFlag& cancel,
                                                    const GoogleSignInOptions& options);

}  // namespace qrv::account

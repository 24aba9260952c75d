#pragma once
// The short texts that failed sign-ins reach the interface with ("signin:invalid_code"), and the
// analytics report sent after every sign-in attempt.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_client.h"
#include "base/json.h"

namespace qrv::account {

// "signin:network", "signin:cooldown", "signin:invalid_code", "signin:signed_out",
// "signin:cancelled", "signin:elsewhere"; Message and Conflict give their own text. Pure.
[[nodiscard]] std::string signin_error_code(const AccountError& error);

// Where the report goes: the analytics handle's track (a no-op before analytics starts) and the
// error classifier.
struct SigninReporter {
    std::function<void(std::string_view event, Json props)> track;
    std::function<std::string(std::string_view error_text)> classify_error;
};

// Adds "result" ("ok"/"fail") and, on failure, "error_code" (the classifier's word, "other"
// reported as "server") to `props` and tracks `event`. `error_text` is none on success. Never
// sends the error text itself.
void track_signin_result(const SigninReporter& reporter, std::string_view event, Json props,
                         const std::optional<std::string>& error_text);

}  // namespace qrv::account

/*
 * Maps an account error to the short text shown for it, and reports the outcome of a sign-in
 * through callbacks that may be unset.
 */
#include "account/signin_errors.h"

namespace qrv::account {

std::string signin_error_code(const AccountError& error) {
    using Kind = AccountError::Kind;
    switch (error.kind) {
        case Kind::Network: return "signin:network";
        case Kind::Cooldown: return "signin:cooldown";
        case Kind::InvalidCode: return "signin:invalid_code";
        case Kind::SignedOut: return "signin:signed_out";
        case Kind::Message: return error.text;
        case Kind::Cancelled: return "signin:cancelled";
        case Kind::Elsewhere: return "signin:elsewhere";
        case Kind::Conflict: return error.text;
    }
    // Reached only by a kind without a case above; leaving out a default label lets compilers warn
    // about one.
    return error.text;
}

void track_signin_result(const SigninReporter& reporter, std::string_view event, Json props,
                         const std::optional<std::string>& error_text) {
    // Indexing a JSON array or plain value by name throws, so a non-object is replaced first.
    if (!props.is_object()) props = Json::object();
    props["result"] = error_text ? "fail" : "ok";
    if (error_text) {
        // Without a classifier the code is "other", which is then sent as "server".
        std::string code = reporter.classify_error ? reporter.classify_error(*error_text) : std::string("other");
        if (code == "other") code = "server";
        props["error_code"] = code;
    }
    if (reporter.track) reporter.track(event, std::move(props));
}

}  // namespace qrv::account

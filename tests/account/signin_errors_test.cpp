/*
 * Checks how a sign-in failure becomes a text and how that text becomes an analytics event. An
 * AccountError goes through signin_error_code, and the string it gives is handed to
 * track_signin_result as the outcome, where no value means success. The reporter used here appends
 * events to a local vector but sorts error texts with the real telemetry classifier.
 */
#include "account/signin_errors.h"

#include <gtest/gtest.h>

#include "telemetry/telemetry.h"

namespace qrv::account {
namespace {

using Kind = AccountError::Kind;

struct Tracked {
    std::string event;
    Json props;
};

// The reporter holds a reference to the vector, so the vector must outlive it.
SigninReporter recording(std::vector<Tracked>& tracked) {
    return SigninReporter{[&tracked](std::string_view event, Json props) { tracked.push_back({std::string(event), props}); },
                          [](std::string_view text) { return telemetry::classify_error(text); }};
}

TEST(SigninErrorCode, TextPerKindAndAnalyticsCode) {
    struct Case {
        AccountError error;
        std::string text;
        std::string error_code;
    };
    // An error that carries its own message keeps it as the text, even with a Kind set as in the
    // Conflict row. The code then follows the wording: "upstream timed out" counts as network,
    // "Too many devices" as server.
    const Case cases[] = {
        {AccountError::of(Kind::Network), "signin:network", "network"},
        {AccountError::of(Kind::Cooldown), "signin:cooldown", "cooldown"},
        {AccountError::of(Kind::InvalidCode), "signin:invalid_code", "invalid_code"},
        {AccountError::of(Kind::SignedOut), "signin:signed_out", "auth_signed_out"},
        {AccountError::message("We couldn't send the email. Try again."), "We couldn't send the email. Try again.", "server"},
        {AccountError::message("upstream timed out"), "upstream timed out", "network"},
        {AccountError::of(Kind::Cancelled), "signin:cancelled", "cancelled"},
        {AccountError::of(Kind::Elsewhere), "signin:elsewhere", "auth_elsewhere"},
        {AccountError{Kind::Conflict, "Too many devices"}, "Too many devices", "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(signin_error_code(c.error), c.text);
        std::vector<Tracked> tracked;
        Json props = Json::object();
        props["method"] = "google";
        track_signin_result(recording(tracked), "sign_in", props, signin_error_code(c.error));
        ASSERT_EQ(tracked.size(), 1u);
        EXPECT_EQ(tracked[0].event, "sign_in");
        // Comparing the whole text also pins the key order: the caller's props first, then result,
        // then error_code.
        EXPECT_EQ(to_compact_json(tracked[0].props),
                  R"({"method":"google","result":"fail","error_code":")" + c.error_code + R"("})");
    }
}

TEST(TrackSigninResult, SuccessHasNoErrorCodeAndMissingAnalyticsIsQuiet) {
    std::vector<Tracked> tracked;
    track_signin_result(recording(tracked), "sign_in_code_sent", Json::object(), std::nullopt);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(to_compact_json(tracked[0].props), R"({"result":"ok"})");

    // Before analytics starts there is nothing to hand the event to.
    track_signin_result(SigninReporter{}, "sign_in", Json::object(), std::string("signin:network"));
}

}  // namespace
}  // namespace qrv::account

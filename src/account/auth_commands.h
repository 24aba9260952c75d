#pragma once
// Bodies of the sign-in commands. Each is a plain blocking function: the shell's dispatcher runs
// auth_session and auth_cancel at once and the others on its blocking pool. A failure's message
// is the reply text ("signin:invalid_code", "auth:signed_in_elsewhere", a service message ...).
// No state is kept between calls: session.json is the signed-in state, read afresh each time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_client.h"
#include "account/session.h"
#include "account/signin_errors.h"
#include "base/cancel_flag.h"
#include "base/json.h"
#include "base/result.h"

namespace qrv::account {

// The job id under which a waiting Google sign-in registers its cancel flag.
inline constexpr std::string_view kGoogleJobId = "auth-google";

// What the commands use of the rest of the program, injectable for tests.
// default_auth_env() wires the real settings, analytics, browser and job registry.
struct AuthEnv {
    std::function<std::filesystem::path()> app_data_dir;
    // The site_url setting read from prefs.json in the given folder, as stored.
    std::function<std::string(const std::filesystem::path& data_dir)> site_url;
    // The process-wide device identifier or its failure text.
    std::function<Result<std::string>()> device_id;
    // Opens an address in the default browser; failures are dropped.
    std::function<void(const std::string& url)> open_url;
    // Job registry: a fresh flag registered under an id (replacing an earlier one), forgetting
    // an id, and setting a registered id's flag.
    std::function<CancelFlag(const std::string& id)> register_job;
    std::function<void(const std::string& id)> unregister_job;
    std::function<void(const std::string& id)> cancel_job;
    // Analytics (no-ops before analytics starts).
    std::function<void(std::string_view event, Json props)> track;
    std::function<void(std::optional<std::string> user_id)> identify;
    std::function<std::string(std::string_view error_text)> classify_error;

    AccountClientOptions client_options;
    std::chrono::milliseconds google_time_limit{std::chrono::seconds(300)};
};

[[nodiscard]] AuthEnv default_auth_env();

// site_url from prefs.json in the application data folder, exactly as stored.
[[nodiscard]] std::string account_base_url(const AuthEnv& env);

// The stored account as {"email": ...}, or null. No network, no analytics. Never fails.
[[nodiscard]] Json auth_session(const AuthEnv& env);
// Asks the service to e-mail a sign-in code; null. Reports "sign_in_code_sent".
[[nodiscard]] Result<Json> auth_send_code(const AuthEnv& env, const std::string& email);
// Signs in with the e-mailed code, stores session.json, replies {"email": ...}. Reports "sign_in".
[[nodiscard]] Result<Json> auth_verify_code(const AuthEnv& env, const std::string& email, const std::string& code);
// Google sign-in through the browser, cancellable under kGoogleJobId; as auth_verify_code. The
// entry is removed at the end unless a newer Google sign-in has registered since.
[[nodiscard]] Result<Json> auth_google(const AuthEnv& env);
// Re-reads the account for the stored token: {"email": ...}, or null when no session is stored or
// the service ended it (session.json removed). Fails with "auth:signed_in_elsewhere" (session
// removed) or another sign-in text (session kept). A refresh whose session was signed out or
// replaced while it ran changes nothing on disk and replies with what is stored now.
[[nodiscard]] Result<Json> auth_refresh(const AuthEnv& env);
// Revokes the token at the service (failures ignored), deletes session.json, reports
// "signed_out" with reason "user"; null. Never fails.
[[nodiscard]] Json auth_sign_out(const AuthEnv& env);
// Sets the flag of a waiting Google sign-in; nothing when none waits. Returns at once.
void auth_cancel(const AuthEnv& env);

// Deletes session.json, reports "signed_out" with `reason` and makes analytics anonymous again.
void sign_out_local(const AuthEnv& env, const std::filesystem::path& data_dir, std::string_view reason);
// Writes session.json and identifies the user to analytics; the write's failure otherwise.
[[nodiscard]] Status store_session(const AuthEnv& env, const std::filesystem::path& data_dir, const Session& session);

}  // namespace qrv::account

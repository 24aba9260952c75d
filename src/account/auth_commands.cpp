/*
 * Runs the sign-in commands: each one reads the site address and data folder through AuthEnv,
 * builds an AccountClient for this one call and turns the outcome into a JSON reply or an error
 * text. Successful e-mail and Google sign-ins meet in finish_sign_in, which stores the session
 * before replying. Writes and deletes of session.json take one process-wide mutex, and
 * auth_refresh also re-reads the file under it after its network call. Google sign-ins carry a
 * running number so that overlapping ones do not remove each other's job entry.
 */
#include "account/auth_commands.h"

#include <cstdint>
#include <mutex>

#include "account/google_sign_in.h"

namespace qrv::account {
namespace {

using Kind = AccountError::Kind;

// Orders this process's writes and deletes of session.json, so that a refresh can check that
// its session is still the stored one and write in the same step.
std::mutex& session_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The text itself is the reply; the code is derived from it. Only the two exact texts below get a
// code of their own, so "signin:invalid_code" or a service message becomes Other.
Error reply_error(std::string text) {
    ErrorCode code = ErrorCode::Other;
    if (text == "signin:cancelled") code = ErrorCode::Cancelled;
    else if (text == "signin:network") code = ErrorCode::Network;
    return make_error(code, std::move(text));
}

// A newer Google sign-in replaces the registered flag of an older one. The older one must then
// leave the entry alone when it ends, or the newer wait could no longer be cancelled.
struct GoogleJobs {
    std::mutex mutex;
    // Number of the newest sign-in. If the first takes 1 and a second takes 2 while the first
    // still waits, the first finds 2 here at its end and leaves the entry alone.
    std::uint64_t latest = 0;
};
GoogleJobs& google_jobs() {
    static GoogleJobs jobs;
    return jobs;
}

SigninReporter reporter_of(const AuthEnv& env) { return SigninReporter{env.track, env.classify_error}; }

Json props_with_method(std::string_view method) {
    Json props = Json::object();
    props["method"] = method;
    return props;
}

// An empty result means success to track_signin_result; a failure passes on the same text the
// caller is about to reply.
std::optional<std::string> error_text_of(const Result<Json>& result) {
    if (result) return std::nullopt;
    return result.error().message;
}

Result<AccountClient> build_client(const AuthEnv& env, const std::string& base_url) {
    // An AuthEnv without a device_id function counts as a failed lookup, so the sign-in ends with
    // that text instead of calling an empty std::function, which would throw.
    return account_client(base_url, env.device_id ? env.device_id() : Result<std::string>(make_error(ErrorCode::Other, "no device id")),
                          env.client_options);
}

// A sign-in that produced a session: store it and reply its view.
Result<Json> finish_sign_in(const AuthEnv& env, const std::filesystem::path& folder,
                            AccountResult<Session> signed_in) {
    if (!signed_in) return reply_error(signin_error_code(signed_in.error()));
    // A session that could not be written counts as a failed sign-in, because later commands know
    // the account only through the file.
    if (auto stored = store_session(env, folder, signed_in.value()); !stored) {
        return reply_error(stored.error().message);
    }
    return account_view_json(account_view(signed_in.value()));
}

Json view_or_null(const std::optional<Session>& session) {
    return session ? account_view_json(account_view(*session)) : Json();
}

// The caller must hold session_file_mutex. It is a plain std::mutex, so code that already holds it
// has to use the _locked forms; calling sign_out_local there would lock it twice.
void sign_out_local_locked(const AuthEnv& env, const std::filesystem::path& data_dir, std::string_view reason) {
    delete_session_file(data_dir);
    if (env.track) {
        Json props = Json::object();
        props["reason"] = reason;
        env.track("signed_out", std::move(props));
    }
    // Comes after the event, so that "signed_out" is reported before analytics forgets the user.
    if (env.identify) env.identify(std::nullopt);
}

Status store_session_locked(const AuthEnv& env, const std::filesystem::path& data_dir, const Session& session) {
    // Saving comes first: when it fails, analytics is not told of a user whose session is not on
    // disk.
    if (auto saved = save_session_file(data_dir, session); !saved) return saved;
    if (env.identify) env.identify(session.user_id);
    return {};
}

}  // namespace

std::string account_base_url(const AuthEnv& env) { return env.site_url(env.app_data_dir()); }

void sign_out_local(const AuthEnv& env, const std::filesystem::path& data_dir, std::string_view reason) {
    std::lock_guard lock(session_file_mutex());
    sign_out_local_locked(env, data_dir, reason);
}

Status store_session(const AuthEnv& env, const std::filesystem::path& data_dir, const Session& session) {
    std::lock_guard lock(session_file_mutex());
    return store_session_locked(env, data_dir, session);
}

Json auth_session(const AuthEnv& env) { return view_or_null(load_session_file(env.app_data_dir())); }

Result<Json> auth_send_code(const AuthEnv& env, const std::string& email) {
    const std::string base_url = account_base_url(env);
    // Starts as null, the reply for success. Both failures only overwrite it, so every path
    // reaches the single tracking call below.
    Result<Json> reply = Json();
    if (auto client = build_client(env, base_url); !client) {
        reply = reply_error(client.error().message);
    } else if (auto sent = client->send_email_code(email); !sent) {
        reply = reply_error(signin_error_code(sent.error()));
    }
    track_signin_result(reporter_of(env), "sign_in_code_sent", Json::object(), error_text_of(reply));
    return reply;
}

Result<Json> auth_verify_code(const AuthEnv& env, const std::string& email, const std::string& code) {
    const std::string base_url = account_base_url(env);
    const std::filesystem::path folder = env.app_data_dir();
    Result<Json> reply = Json();
    if (auto client = build_client(env, base_url); !client) {
        reply = reply_error(client.error().message);
    } else {
        reply = finish_sign_in(env, folder, client->sign_in_email_code(email, code));
    }
    track_signin_result(reporter_of(env), "sign_in", props_with_method("email"), error_text_of(reply));
    return reply;
}

Result<Json> auth_google(const AuthEnv& env) {
    const std::string base_url = account_base_url(env);
    const std::filesystem::path folder = env.app_data_dir();
    const std::string job_id(kGoogleJobId);
    // Without a job registry this flag stays unregistered, and the wait then ends by callback,
    // time limit or a stopped server.
    CancelFlag cancel;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(google_jobs().mutex);
        // Numbering and registering share one lock. Apart, two sign-ins could register in the
        // opposite order of their numbers, and the one with the higher number would not own the
        // entry.
        generation = ++google_jobs().latest;
        if (env.register_job) cancel = env.register_job(job_id);
    }
    Result<Json> reply = Json();
    if (auto client = build_client(env, base_url); !client) {
        reply = reply_error(client.error().message);
    } else {
        GoogleSignInOptions options;
        options.time_limit = env.google_time_limit;
        options.open_url = env.open_url;
        reply = finish_sign_in(env, folder, google_sign_in(*client, cancel, options));
    }
    {
        std::lock_guard lock(google_jobs().mutex);
        // The comparison and the removal also need one lock, or a newer sign-in could register
        // between them and lose its entry.
        if (env.unregister_job && google_jobs().latest == generation) env.unregister_job(job_id);
    }
    track_signin_result(reporter_of(env), "sign_in", props_with_method("google"), error_text_of(reply));
    return reply;
}

Result<Json> auth_refresh(const AuthEnv& env) {
    const std::filesystem::path folder = env.app_data_dir();
    const auto stored = load_session_file(folder);
    if (!stored) return Json();
    const std::string base_url = account_base_url(env);
    auto client = build_client(env, base_url);
    if (!client) return reply_error(client.error().message);
    auto fresh = client->fetch_account(stored->token);
    // True for the three answers that lead to a change on disk: a fresh account, SignedOut and
    // Elsewhere. Any other failure, such as Network, says nothing final about the token and keeps
    // the session.
    const bool ends_session = fresh || fresh.error().kind == Kind::SignedOut || fresh.error().kind == Kind::Elsewhere;
    if (!ends_session) return reply_error(signin_error_code(fresh.error()));

    // The answer is about the token read above. When a sign-out or another sign-in replaced that
    // session meanwhile, writing or deleting now would undo the user's newer action.
    std::lock_guard lock(session_file_mutex());
    const auto current = load_session_file(folder);
    // If token A was refreshed and the user signed out meanwhile, the reply is null; if token B is
    // stored now, the reply is B's account.
    if (!current || current->token != stored->token) return view_or_null(current);
    if (fresh) {
        (void)store_session_locked(env, folder, fresh.value());  // a failed write keeps the old file
        return account_view_json(account_view(fresh.value()));
    }
    // An ended session is a normal null reply, while a sign-in elsewhere is an error, so the
    // interface can tell the two apart.
    if (fresh.error().kind == Kind::SignedOut) {
        sign_out_local_locked(env, folder, "revoked");
        return Json();
    }
    sign_out_local_locked(env, folder, "elsewhere");
    return reply_error("auth:signed_in_elsewhere");
}

Json auth_sign_out(const AuthEnv& env) {
    const std::filesystem::path folder = env.app_data_dir();
    if (const auto stored = load_session_file(folder)) {
        const std::string base_url = account_base_url(env);
        // The token must be read and revoked before the file goes. This runs without the mutex,
        // since the request may last as long as the client's timeout.
        if (auto client = build_client(env, base_url)) client->revoke_desktop_token(stored->token);
    }
    // Runs even when no session was stored or no client could be built, so the local sign-out does
    // not depend on the service.
    sign_out_local(env, folder, "user");
    return Json();
}

void auth_cancel(const AuthEnv& env) {
    // Only sets the flag; the waiting serve call notices it at its next poll.
    if (env.cancel_job) env.cancel_job(std::string(kGoogleJobId));
}

}  // namespace qrv::account

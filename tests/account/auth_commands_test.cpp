/*
 * Runs the sign-in commands end to end against a fake HTTP service and a real session file in a
 * temporary directory. The fixture's env builds an AuthEnv whose callbacks for analytics and jobs
 * write into a shared Recorder, so a test can check the reply, the stored session, the tracked
 * events and the job log after a call. Several tests change the state while a command is still
 * waiting, from a second thread or from inside the service's answer, which is why the recorder has
 * a mutex and why the order of the steps matters.
 */
#include "account/auth_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "base/http_client.h"
#include "bounded_wait.h"
#include "jobs/job_registry.h"
#include "fake_account_service.h"
#include "loopback_server.h"
#include "telemetry/telemetry.h"
#include "temp_dir.h"

namespace qrv::account {
namespace {

using namespace std::chrono_literals;

// Everything the commands hand to analytics, the browser and the job registry.
struct Recorder {
    // Guards the containers below, since callbacks also run on the service's thread and on threads
    // started by tests. Tests touch some members without it, but only while no command is running.
    std::mutex mutex;
    std::vector<std::string> events;  // "event " + compact properties
    std::vector<std::optional<std::string>> identified;
    // Copies of a CancelFlag share their state: cancelling the one kept here stops the sign-in
    // that holds the returned copy.
    std::map<std::string, CancelFlag> jobs;
    std::vector<std::string> job_log;  // "register id" / "unregister id"
};

class AuthCommandsTest : public ::testing::Test {
protected:
    // The callbacks capture this, so the result must not outlive the fixture. browser_ is looked
    // up when a page is opened, so a test may set it before or after this call; left empty, the
    // page goes nowhere and a Google sign-in waits until it is cancelled or times out.
    AuthEnv env(const std::string& site) {
        AuthEnv env;
        env.app_data_dir = [this] { return dir_.path(); };
        env.site_url = [site](const std::filesystem::path&) { return site; };
        env.device_id = [] { return Result<std::string>(std::string(64, 'f')); };
        env.open_url = [this](const std::string& url) {
            if (browser_) browser_(url);
        };
        env.register_job = [this](const std::string& id) {
            std::lock_guard lock(rec_.mutex);
            rec_.job_log.push_back("register " + id);
            // Assigning puts a new, unset flag in place of an older one with the same id; the
            // older sign-in keeps its own copy, which a cancel through the map no longer reaches.
            return rec_.jobs[id] = CancelFlag();
        };
        env.unregister_job = [this](const std::string& id) {
            std::lock_guard lock(rec_.mutex);
            rec_.job_log.push_back("unregister " + id);
            rec_.jobs.erase(id);
        };
        env.cancel_job = [this](const std::string& id) {
            std::lock_guard lock(rec_.mutex);
            if (auto it = rec_.jobs.find(id); it != rec_.jobs.end()) it->second.cancel();
        };
        env.track = [this](std::string_view event, Json props) {
            std::lock_guard lock(rec_.mutex);
            rec_.events.push_back(std::string(event) + " " + to_compact_json(props));
        };
        env.identify = [this](std::optional<std::string> user) {
            std::lock_guard lock(rec_.mutex);
            rec_.identified.push_back(std::move(user));
        };
        // The real classifier, so the error codes in the expected events are the ones the program
        // would send.
        env.classify_error = [](std::string_view text) { return telemetry::classify_error(text); };
        // The fake service and the browser's callback can be slow on a crowded machine.
        env.client_options.timeout = test::kCrowdedMachineWait;
        env.google_time_limit = test::kCrowdedMachineWait;
        return env;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(rec_.mutex);
        return rec_.events;
    }
    void store(const Session& session) { ASSERT_TRUE(save_session_file(dir_.path(), session)); }
    std::optional<Session> stored() { return load_session_file(dir_.path()); }

    test::TempDir dir_;
    Recorder rec_;
    std::function<void(const std::string&)> browser_;
};

// Differs in every field from what the service answers by default, so a test can tell whether the
// stored session was replaced.
const Session kStored{"tok-stored", "old@example.com", "user-0"};

TEST_F(AuthCommandsTest, SessionQueryNeverTouchesTheNetwork) {
    test::FakeAccountService service;
    const AuthEnv e = env(service.base_url());
    EXPECT_TRUE(auth_session(e).is_null());
    store(kStored);
    EXPECT_EQ(to_compact_json(auth_session(e)), R"({"email":"old@example.com"})");
    EXPECT_EQ(service.request_count(), 0);
    EXPECT_TRUE(events().empty());
}

// The reply and the analytics code are separate: the reply carries a marker such as
// signin:cooldown or a sentence to show, while the event carries only a short code, "server" for
// the sentence in the last row.
TEST_F(AuthCommandsTest, SendCodeOutcomes) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // "" = ok
        std::string event;
    };
    const Case cases[] = {
        {200, "", "", R"(sign_in_code_sent {"result":"ok"})"},
        {429, "", "signin:cooldown", R"(sign_in_code_sent {"result":"fail","error_code":"cooldown"})"},
        {503, R"({"message":"x"})", "We couldn't send the email. Try again.",
         R"(sign_in_code_sent {"result":"fail","error_code":"server"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        rec_.events.clear();
        test::FakeAccountService service;
        service.set("POST /api/auth/email-otp/send-verification-otp", test::FakeAnswer{c.status, c.body});
        auto reply = auth_send_code(env(service.base_url()), "a@example.com");
        ASSERT_EQ(reply.has_value(), c.error.empty());
        if (reply) {
            EXPECT_TRUE(reply->is_null());
        } else {
            EXPECT_EQ(reply.error().message, c.error);
        }
        EXPECT_EQ(events(), std::vector<std::string>{c.event});
    }
}

TEST_F(AuthCommandsTest, VerifyCodeStoresTheSessionAndIdentifies) {
    test::FakeAccountService service;
    auto reply = auth_verify_code(env(service.base_url()), "a@example.com", "123456");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(to_compact_json(*reply), R"({"email":"a@example.com"})");
    EXPECT_EQ(stored(), (Session{"tok-email", "a@example.com", "user-1"}));
    EXPECT_EQ(rec_.identified, std::vector<std::optional<std::string>>{std::string("user-1")});
    EXPECT_EQ(events(), std::vector<std::string>{R"(sign_in {"method":"email","result":"ok"})"});
}

// Each row breaks one of the three requests of a sign-in and leaves the others at their default
// answers. In the last row a token has already been issued, yet nothing is stored: the session is
// saved only after the account answer.
TEST_F(AuthCommandsTest, VerifyCodeFailuresLeaveNoSession) {
    struct Case {
        std::string path;
        int status;
        std::string error;
        std::string error_code;
    };
    const Case cases[] = {
        {"POST /api/auth/sign-in/email-otp", 401, "signin:invalid_code", "invalid_code"},
        {"POST /api/desktop/token", 409, "qorvin.co answered 409 Conflict", "server"},
        {"GET /api/desktop/account", 401, "signin:signed_out", "auth_signed_out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        rec_.events.clear();
        test::FakeAccountService service;
        service.set(c.path, test::FakeAnswer{c.status, ""});
        auto reply = auth_verify_code(env(service.base_url()), "a@example.com", "000000");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, c.error);
        EXPECT_FALSE(stored());
        EXPECT_EQ(events(), std::vector<std::string>{R"(sign_in {"method":"email","result":"fail","error_code":")" +
                                                     c.error_code + R"("})"});
    }
    EXPECT_TRUE(rec_.identified.empty());
}

TEST_F(AuthCommandsTest, VerifyCodeWhenTheSessionCannotBeSaved) {
    test::FakeAccountService service;
    // A plain file stands where a parent directory is needed, so saving fails after the requests
    // have succeeded. The sign-in must then count as failed, with no identify call, and the
    // message is left open because it depends on the system.
    test::write_text(dir_ / "blocker", "x");
    AuthEnv e = env(service.base_url());
    e.app_data_dir = [this] { return dir_ / "blocker" / "data"; };
    auto reply = auth_verify_code(e, "a@example.com", "123456");
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().message.empty());
    EXPECT_TRUE(rec_.identified.empty());
    ASSERT_EQ(events().size(), 1u);
    EXPECT_NE(events()[0].find(R"("result":"fail")"), std::string::npos);
}

TEST_F(AuthCommandsTest, ClientThatCannotBeBuiltIsReportedAsFailure) {
    AuthEnv e = env("https://qorvin.co");
    e.device_id = [] { return Result<std::string>(make_error(ErrorCode::Io, "machine id unreadable")); };
    auto reply = auth_send_code(e, "a@example.com");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "machine id unreadable");
    EXPECT_EQ(events(), std::vector<std::string>{R"(sign_in_code_sent {"result":"fail","error_code":"server"})"});
}

// A refusal by status 401 or 403 removes the session; a server error keeps it, as it says nothing
// about the token. Revoked answers null like a plain signed-out state, but elsewhere is an error,
// which lets the caller tell the two apart.
TEST_F(AuthCommandsTest, RefreshOutcomes) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string reply;  // compact JSON, or "error: <text>"
        bool session_kept;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"fresh account", 200, R"({"email":"new@example.com","userId":"user-9"})", R"({"email":"new@example.com"})",
         true, {}},
        {"revoked", 401, "", "null", false, {R"(signed_out {"reason":"revoked"})"}},
        {"forbidden", 403, "", "null", false, {R"(signed_out {"reason":"revoked"})"}},
        {"elsewhere", 401, R"({"error":{"code":"signed_in_elsewhere"}})", "error: auth:signed_in_elsewhere", false,
         {R"(signed_out {"reason":"elsewhere"})"}},
        {"server error", 500, R"({"message":"down"})", "error: down", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.events.clear();
        store(kStored);
        test::FakeAccountService service;
        service.set("GET /api/desktop/account", test::FakeAnswer{c.status, c.body});
        auto reply = auth_refresh(env(service.base_url()));
        EXPECT_EQ(reply ? to_compact_json(*reply) : "error: " + reply.error().message, c.reply);
        EXPECT_EQ(stored().has_value(), c.session_kept);
        EXPECT_EQ(events(), c.events);
        const auto seen = service.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-stored");
    }
    // With the default answer the email and user id in the file are replaced while the token
    // stays, as a refresh issues no new one.
    store(kStored);
    test::FakeAccountService service;
    ASSERT_TRUE(auth_refresh(env(service.base_url())));
    EXPECT_EQ(stored(), (Session{"tok-stored", "a@example.com", "user-1"}));
}

TEST_F(AuthCommandsTest, RefreshWithoutSessionOrWithoutNetwork) {
    test::FakeAccountService service;
    auto none = auth_refresh(env(service.base_url()));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    EXPECT_EQ(service.request_count(), 0);

    store(kStored);
    auto offline = auth_refresh(env("http://127.0.0.1:" + std::to_string(test::unused_loopback_port())));
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().message, "signin:network");
    EXPECT_EQ(stored(), kStored);
    EXPECT_TRUE(events().empty());
}

// The sign-out runs inside the service's handler, before the GET is answered, and sends its own
// DELETE to the same service. When the answer with status 200 arrives the session is gone, so
// refresh must look at the stored state again before saving; writing blindly would sign the user
// back in.
TEST_F(AuthCommandsTest, RefreshFinishingAfterSignOutDoesNotWriteTheSessionBack) {
    test::FakeAccountService service;
    const AuthEnv e = env(service.base_url());
    store(kStored);
    test::FakeAnswer answer{200, R"({"email":"a@example.com","userId":"user-1"})"};
    // The user signs out while the refresh's request is in flight.
    answer.before = [&e](const httplib::Request&, test::FakeAnswer&) { (void)auth_sign_out(e); };
    service.set("GET /api/desktop/account", answer);
    auto reply = auth_refresh(e);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_null());
    EXPECT_FALSE(stored());
    EXPECT_EQ(events(), std::vector<std::string>{R"(signed_out {"reason":"user"})"});
}

// Both answers belong to the old token. Status 200 must not overwrite the newer session with the
// old account, and 401 must not delete it or track a sign-out; either way the reply shows whoever
// is signed in now.
TEST_F(AuthCommandsTest, LateRefreshLeavesANewerSignInAlone) {
    test::FakeAccountService service;
    const AuthEnv e = env(service.base_url());
    const Session newer{"tok-newer", "b@example.com", "user-2"};
    for (int status : {200, 401}) {
        SCOPED_TRACE(status);
        rec_.events.clear();
        store(kStored);
        test::FakeAnswer answer{status, R"({"email":"a@example.com","userId":"user-1"})"};
        answer.before = [this, newer](const httplib::Request&, test::FakeAnswer&) { store(newer); };
        service.set("GET /api/desktop/account", answer);
        auto reply = auth_refresh(e);
        ASSERT_TRUE(reply);
        EXPECT_EQ(to_compact_json(*reply), R"({"email":"b@example.com"})");
        EXPECT_EQ(stored(), newer);
        EXPECT_TRUE(events().empty());
    }
}

// Signing out succeeds locally whatever the service does: without a session no request is sent,
// and with an unreachable service the file is still removed. Each of the three blocks adds one
// event and one empty identify, counted together at the end.
TEST_F(AuthCommandsTest, SignOutAlwaysAnswersNull) {
    {
        SCOPED_TRACE("no session");
        test::FakeAccountService service;
        EXPECT_TRUE(auth_sign_out(env(service.base_url())).is_null());
        EXPECT_EQ(service.request_count(), 0);
    }
    {
        SCOPED_TRACE("stored session");
        store(kStored);
        test::FakeAccountService service;
        EXPECT_TRUE(auth_sign_out(env(service.base_url())).is_null());
        const auto seen = service.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "DELETE");
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-stored");
        EXPECT_FALSE(stored());
    }
    {
        SCOPED_TRACE("service unreachable");
        store(kStored);
        EXPECT_TRUE(auth_sign_out(env("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()))).is_null());
        EXPECT_FALSE(stored());
    }
    EXPECT_EQ(events(), std::vector<std::string>(3, R"(signed_out {"reason":"user"})"));
    ASSERT_EQ(rec_.identified.size(), 3u);
    for (const auto& user : rec_.identified) EXPECT_FALSE(user.has_value());
}

std::pair<std::uint16_t, std::string> port_and_state(const std::string& url) {
    std::smatch match;
    // The final & is part of the pattern, so a state holding any character outside the set fails
    // the check instead of being cut short.
    static const std::regex pattern(R"(\?port=(\d+)&state=([A-Za-z0-9_-]+)&)");
    QRV_CHECK(std::regex_search(url, match, pattern));
    return {static_cast<std::uint16_t>(std::stoi(match[1])), match[2]};
}

TEST_F(AuthCommandsTest, GoogleSignInStoresTheSession) {
    test::FakeAccountService service;
    // Plays the browser: it calls back during open_url, so the port must be listening before the
    // page is opened, and the state has to come back unchanged.
    browser_ = [](const std::string& url) {
        const auto [port, state] = port_and_state(url);
        (void)http::send({.url = "http://127.0.0.1:" + std::to_string(port) + "/callback?state=" + state + "&code=g1"});
    };
    auto reply = auth_google(env(service.base_url()));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(to_compact_json(*reply), R"({"email":"a@example.com"})");
    EXPECT_EQ(stored(), (Session{"tok-google", "a@example.com", "user-1"}));
    EXPECT_EQ(events(), std::vector<std::string>{R"(sign_in {"method":"google","result":"ok"})"});
    EXPECT_EQ(rec_.job_log, (std::vector<std::string>{"register auth-google", "unregister auth-google"}));
}

TEST_F(AuthCommandsTest, CancelStopsAWaitingGoogleSignIn) {
    test::FakeAccountService service;
    const AuthEnv e = env(service.base_url());
    // browser_ is empty, so only the cancel can end the wait before the time limit. The pause
    // gives auth_google time to register its job; a cancel that came first would find nothing to
    // stop.
    std::thread cancel_later([&e] {
        std::this_thread::sleep_for(150ms);
        auth_cancel(e);
    });
    auto reply = auth_google(e);
    cancel_later.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "signin:cancelled");
    EXPECT_EQ(reply.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(events(),
              std::vector<std::string>{R"(sign_in {"method":"google","result":"fail","error_code":"cancelled"})"});
    EXPECT_TRUE(rec_.jobs.empty());
    EXPECT_EQ(service.request_count(), 0);
    EXPECT_FALSE(stored());
    auth_cancel(e);  // nothing registered: nothing happens
}

// Both sign-ins use the id auth-google, and the second registration replaces the first flag. When
// the older one ends it must not unregister, or the newer would be out of reach of auth_cancel;
// hence two register lines but a single unregister, written by the newer.
TEST_F(AuthCommandsTest, OlderGoogleSignInEndingFirstKeepsTheNewerOneCancellable) {
    test::FakeAccountService service;
    std::mutex mutex;
    std::vector<std::string> urls;
    browser_ = [&](const std::string& url) {
        std::lock_guard lock(mutex);
        urls.push_back(url);
    };
    const AuthEnv e = env(service.base_url());
    const auto wait_for_urls = [&](std::size_t count) {
        EXPECT_TRUE(test::wait_until(
            [&] {
                std::lock_guard lock(mutex);
                return urls.size() >= count;
            },
            std::to_string(count) + " sign-in pages were opened"));
        std::lock_guard lock(mutex);
        return urls.size() >= count ? urls[count - 1] : std::string();
    };
    auto older = std::async(std::launch::async, [&e] { return auth_google(e); });
    // Waiting here fixes the order: the first address belongs to the older sign-in only because
    // the newer one has not started.
    const std::string older_url = wait_for_urls(1);
    auto newer = std::async(std::launch::async, [&e] { return auth_google(e); });
    // The cancel further down relies on the newer job being registered by the time its page opens.
    wait_for_urls(2);

    const auto [port, state] = port_and_state(older_url);
    (void)http::send({.url = "http://127.0.0.1:" + std::to_string(port) + "/callback?state=" + state + "&error=x"});
    auto older_reply = older.get();
    ASSERT_FALSE(older_reply);
    EXPECT_EQ(older_reply.error().message, "Google sign-in did not complete. Please try again.");

    auth_cancel(e);
    auto newer_reply = newer.get();
    ASSERT_FALSE(newer_reply);
    EXPECT_EQ(newer_reply.error().message, "signin:cancelled");
    EXPECT_EQ(rec_.job_log, (std::vector<std::string>{"register auth-google", "register auth-google",
                                                      "unregister auth-google"}));
    EXPECT_TRUE(rec_.jobs.empty());
}

TEST_F(AuthCommandsTest, ExitCleanUpReachesAWaitingGoogleSignInThroughTheJobRegistry) {
    test::FakeAccountService service;
    AuthEnv e = env(service.base_url());
    // Only the job callbacks come from the real environment; the rest stays with the fakes. The
    // real registry is shared by the whole process, so cancel_all_jobs can reach the sign-in
    // without knowing its AuthEnv.
    const AuthEnv real = default_auth_env();
    e.register_job = real.register_job;
    e.unregister_job = real.unregister_job;
    e.cancel_job = real.cancel_job;
    std::thread exit_later([] {
        std::this_thread::sleep_for(150ms);
        jobs::cancel_all_jobs();
    });
    auto reply = auth_google(e);
    exit_later.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "signin:cancelled");

    // auth_cancel goes through the same registry.
    std::thread cancel_later([&e] {
        std::this_thread::sleep_for(150ms);
        auth_cancel(e);
    });
    reply = auth_google(e);
    cancel_later.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "signin:cancelled");
    // Unregistered afterwards: a late cancel reaches nothing and a new sign-in starts unset.
    jobs::cancel_job("auth-google");
    const CancelFlag fresh = jobs::register_job("auth-google");
    EXPECT_FALSE(fresh.is_cancelled());
    jobs::unregister_job("auth-google");
}

TEST_F(AuthCommandsTest, TokenNeverReachesAnalyticsOrTheLog) {
    test::FakeAccountService service;
    const AuthEnv e = env(service.base_url());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(auth_verify_code(e, "a@example.com", "123456"));
    ASSERT_TRUE(auth_refresh(e));
    // Status 401 makes the second refresh end the session, so the signed_out event is covered too;
    // the sign-out after it finds nothing stored.
    service.set("GET /api/desktop/account", test::FakeAnswer{401, ""});
    ASSERT_TRUE(auth_refresh(e));
    (void)auth_sign_out(e);
    const std::string log = testing::internal::GetCapturedStderr();
    // The token, the emailed code and the cookie each pass through the commands above; none may
    // show in stderr, an event or an identify call.
    for (const std::string& secret : {std::string("tok-email"), std::string("123456"), std::string("cookie-1")}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
        for (const auto& event : events()) EXPECT_EQ(event.find(secret), std::string::npos) << event;
        for (const auto& user : rec_.identified) EXPECT_NE(user.value_or(""), secret);
    }
}

}  // namespace
}  // namespace qrv::account

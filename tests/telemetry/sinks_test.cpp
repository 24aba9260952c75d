/*
 * Checks the JSON bodies and URLs built for PostHog and Google Analytics, without any network
 * traffic. Both builders take the same Event and SystemProps values, and each adds, renames or
 * drops fields for its service, so the tests share two sample builders and alter only what they
 * need. The closing test covers how the environment decides which of the two services is
 * configured.
 */
#include "telemetry/sinks.h"

#include <gtest/gtest.h>

namespace qrv::telemetry {
namespace {

SystemProps sample_system() {
    SystemProps s;
    s.app_version = "1.2.3";
    s.os_version = "Debian GNU/Linux 12 (bookworm)";
    s.chip = "Test CPU";
    s.ram_gb = "16";
    return s;
}

// The properties are chosen to collide with what the builders do: "platform" is to be overwritten,
// "install_id" and "$session_id" are to be dropped for GA, and "signed_in" is to move to the user
// properties.
Event sample_event(std::string name = "app_opened") {
    Event e;
    e.name = std::move(name);
    e.uuid = "00000000-0000-4000-8000-000000000001";
    e.ts_ms = 1'700'000'000'123;
    e.distinct_id = "install-1";
    e.session_id = 1'700'000'000;
    e.props = {{"install_id", "install-1"}, {"locale", "en"}, {"signed_in", false}, {"$session_id", "s"},
               {"platform", "fake"}, {"screen", "models"}};
    return e;
}

TEST(Iso8601, Timestamps) {
    struct Case { std::int64_t ms; const char* text; };
    // The -1 case needs rounding toward the past: it is second -1 plus 999 ms, not second 0 minus
    // one. The last case is a leap day in a century year divisible by 400.
    const Case cases[] = {{0, "1970-01-01T00:00:00.000Z"},
                          {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
                          {-1, "1969-12-31T23:59:59.999Z"},
                          {951'782'400'000, "2000-02-29T00:00:00.000Z"}};
    for (const auto& c : cases) EXPECT_EQ(iso8601_utc_ms(c.ms), c.text);
}

TEST(RamBucket, Table) {
    struct Case { std::uint64_t gb; const char* label; };
    // A size between two steps takes the next larger label, so 9 gives "16". Zero, meaning no
    // usable size, gives "other", and anything above 128 gives "128+".
    const Case cases[] = {{0, "other"}, {8, "8"}, {9, "16"}, {24, "24"}, {32, "32-36"},
                          {64, "48-64"}, {128, "96-128"}, {129, "128+"}};
    for (const auto& c : cases) EXPECT_EQ(ram_bucket(c.gb), c.label);
}

TEST(PosthogBatch, ItemCarriesSystemPropsAndNoUserId) {
    Event e = sample_event();
    // Set on purpose, so the check below proves that the builder leaves it out of the item.
    e.user_id = "user_1";
    // The span views the local event directly, so one event needs no vector.
    Json body = posthog_batch_body("key", std::span<const Event>(&e, 1), sample_system());
    EXPECT_EQ(body["api_key"], "key");
    const Json& item = body["batch"][0];
    EXPECT_EQ(item["event"], "app_opened");
    EXPECT_EQ(item["timestamp"], "2023-11-14T22:13:20.123Z");
    EXPECT_FALSE(item.contains("user_id"));
    const Json& p = item["properties"];
    // The builder's value wins over the "fake" one that the event carries.
    EXPECT_EQ(p["platform"], "desktop");
    EXPECT_EQ(p["ram_gb"], "16");
    EXPECT_EQ(p["$lib"], "qrv-desktop");
    EXPECT_EQ(p["$lib_version"], "1.2.3");
    // Together these keep PostHog from deriving a location from the sender's address.
    EXPECT_EQ(p["$ip"], "0.0.0.0");
    EXPECT_EQ(p["$geoip_disable"], true);
    EXPECT_EQ(p["screen"], "models");
}

TEST(GaPayload, EventsAndUserProperties) {
    std::vector<Event> events = {sample_event(), sample_event("$identify")};
    // GA allows 100 characters in an event parameter, so 150 are cut to 99 plus the ellipsis.
    events[0].props["long"] = std::string(150, 'x');
    events[0].props["count"] = 7;
    SystemProps system = sample_system();
    // User property values have the smaller GA limit of 36, hence 35 characters plus the ellipsis.
    system.chip = std::string(40, 'c');
    Json body = ga_payload(events, system);
    EXPECT_EQ(body["client_id"], "install-1");
    EXPECT_EQ(body["non_personalized_ads"], true);
    EXPECT_FALSE(body.contains("user_id"));
    EXPECT_EQ(body["user_properties"]["chip"]["value"], std::string(35, 'c') + "\u2026");
    // The boolean is sent as text here, whereas the number 7 in "count" stays a number.
    EXPECT_EQ(body["user_properties"]["signed_in"]["value"], "false");
    // Two events went in, but "$identify" has no GA counterpart and is skipped.
    ASSERT_EQ(body["events"].size(), 1u);
    const Json& params = body["events"][0]["params"];
    EXPECT_FALSE(params.contains("install_id"));
    EXPECT_FALSE(params.contains("$session_id"));
    EXPECT_EQ(params["long"], std::string(99, 'x') + "\u2026");
    EXPECT_EQ(params["count"], 7);
    EXPECT_EQ(params["engagement_time_msec"], 100);
    // GA expects microseconds, so the millisecond time is multiplied by 1000.
    EXPECT_EQ(body["events"][0]["timestamp_micros"], 1'700'000'000'123'000LL);
}

TEST(GaEvent, ExceptionKeepsOnlyClassFields) {
    Event e = sample_event("$exception");
    // The "value" entry stands for message text that may hold private data; only the error type
    // may reach GA.
    e.props = {{"$exception_list", Json::array({{{"type", "TypeError"}, {"value", "secret"}}})},
               {"handled", false}, {"source", "js"}};
    auto g = ga_event(e);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)["name"], "desktop_error");
    EXPECT_EQ((*g)["params"]["error_type"], "TypeError");
    EXPECT_EQ((*g)["params"]["handled"], "false");
    EXPECT_FALSE((*g)["params"].contains("value"));
    // With no entry to read a type from, the name falls back to "Error".
    e.props["$exception_list"] = Json::array();
    EXPECT_EQ((*ga_event(e))["params"]["error_type"], "Error");
}

// A GA payload has one user id for all its events, so an event with a user and one without must
// not share a request, even when their install is the same.
TEST(GaIdentity, UserIdSplitsGroups) {
    Event a = sample_event();
    Event b = sample_event();
    b.user_id = "u2";
    EXPECT_FALSE(same_ga_identity(a, b));
    b.user_id.reset();
    EXPECT_TRUE(same_ga_identity(a, b));
}

TEST(GaUrl, SecretIsPercentEncoded) {
    GaSink sink{"https://ga.example/mp/collect", "G-1 2", "s&e=c"};
    // Left raw, the & would end the secret after "s" and start a new parameter. A space must
    // become %20.
    EXPECT_EQ(ga_url(sink), "https://ga.example/mp/collect?measurement_id=G-1%202&api_secret=s%26e%3Dc");
}

}  // namespace
}  // namespace qrv::telemetry

#include "temp_dir.h"

namespace qrv::telemetry {
namespace {

TEST(ShippedConfig, NoKeyUnlessConfigured) {
    test::ScopedEnv key("QRV_POSTHOG_KEY", nullptr);
    test::ScopedEnv host("QRV_POSTHOG_HOST", nullptr);
    test::ScopedEnv ga_id("QRV_GA4_MEASUREMENT_ID", "G-1");
    test::ScopedEnv ga_secret("QRV_GA4_API_SECRET", "s");
    test::ScopedEnv ga_endpoint("QRV_GA4_ENDPOINT", nullptr);
    // The environment is read on each call, which is why the second call below sees the new
    // values.
    TelemetryConfig shipped = shipped_config();
    EXPECT_EQ(shipped.posthog_key, "");  // the build ships no project key
    EXPECT_TRUE(shipped.posthog_url.starts_with("https://"));
    EXPECT_TRUE(shipped.posthog_url.ends_with("/batch/"));
    EXPECT_FALSE(shipped.ga_sink);  // GA needs all three settings
    // Locals are destroyed in reverse order, so this later override of the same variable goes away
    // before the first one.
    test::ScopedEnv key2("QRV_POSTHOG_KEY", "phc_fromenv");
    test::ScopedEnv host2("QRV_POSTHOG_HOST", "http://127.0.0.1:5/");
    test::ScopedEnv ga_endpoint2("QRV_GA4_ENDPOINT", "https://ga.example/mp/collect");
    TelemetryConfig configured = shipped_config();
    EXPECT_EQ(configured.posthog_key, "phc_fromenv");
    // The host was given with a trailing slash, which must not be doubled in front of "batch/".
    EXPECT_EQ(configured.posthog_url, "http://127.0.0.1:5/batch/");
    ASSERT_TRUE(configured.ga_sink);
    EXPECT_EQ(configured.ga_sink->api_secret, "s");
}

}  // namespace
}  // namespace qrv::telemetry

/*
 * Fixes the JSON form of a single event and of the pair of queues, "ph" and "ga". Writing is
 * strict, with one member order and no spaces, while reading accepts another order and unknown
 * members but refuses wrong types and missing required members.
 */
#include "telemetry/event.h"

#include <gtest/gtest.h>

namespace qrv::telemetry {
namespace {

TEST(EventJson, RoundTripAndFixedOrder) {
    // The values go in by position, so they must follow the order in which Event declares its
    // members. The negative time and the absent user are there to survive the round trip.
    Event e{"app_opened", "u-1", -5, "d", std::nullopt, 7, {{"a", 1}}};
    EXPECT_EQ(serialize_event(e),
              R"({"name":"app_opened","uuid":"u-1","ts_ms":-5,"distinct_id":"d","user_id":null,"session_id":7,"props":{"a":1}})");
    auto back = deserialize_event(serialize_event(e));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
}

TEST(EventJson, ReadRules) {
    struct Case { const char* text; bool ok; };
    // user_id may be missing, props may not. ts_ms must be written as an integer: 2.5 and 2e3 are
    // refused, and so is 9223372036854775808, one above the largest signed 64-bit value. A
    // repeated member is refused rather than letting one of the two win.
    const Case cases[] = {
        {R"({"props":{},"session_id":1,"user_id":"x","distinct_id":"d","ts_ms":2,"uuid":"u","name":"n","extra":1})", true},
        {R"({"name":"n","uuid":"u","ts_ms":2,"distinct_id":"d","session_id":1,"props":{}})", true},
        {R"({"name":"n","uuid":"u","ts_ms":2.5,"distinct_id":"d","session_id":1,"props":{}})", false},
        {R"({"name":"n","uuid":"u","ts_ms":2e3,"distinct_id":"d","session_id":1,"props":{}})", false},
        {R"({"name":"n","uuid":"u","ts_ms":9223372036854775808,"distinct_id":"d","session_id":1,"props":{}})", false},
        {R"({"name":"n","uuid":"u","ts_ms":2,"distinct_id":"d","session_id":1})", false},
        {R"({"name":"n","name":"m","uuid":"u","ts_ms":2,"distinct_id":"d","session_id":1,"props":{}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(deserialize_event(c.text).has_value(), c.ok);
    }
}

TEST(QueuesJson, BothKeysRequired) {
    const std::string ok = R"({"ph":[{"name":"n","uuid":"u","ts_ms":2,"distinct_id":"d","session_id":1,"props":{}}],"ga":[]})";
    auto q = deserialize_queues(ok);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->ph.size(), 1u);
    EXPECT_FALSE(q->ph[0].user_id);
    EXPECT_EQ(serialize_queues(q->ph, q->ga),
              R"({"ph":[{"name":"n","uuid":"u","ts_ms":2,"distinct_id":"d","user_id":null,"session_id":1,"props":{}}],"ga":[]})");
    EXPECT_FALSE(deserialize_queues(R"({"ph":[]})"));
    // One unreadable event makes the whole text fail; it is not skipped.
    EXPECT_FALSE(deserialize_queues(R"({"ph":[{"name":"n"}],"ga":[]})"));
}

}  // namespace
}  // namespace qrv::telemetry

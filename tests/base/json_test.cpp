/*
 * Checks the JSON reader's strict defaults, the options that loosen or bound it, and the two
 * writers. Most cases parse a text and look at success, the error message or the kind of number
 * produced; others write the value back out, which also shows key order.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace qrv {
namespace {

struct ReadCase {
    std::string_view text;
    bool ok;
};

TEST(ParseJson, StrictRulesTable) {
    const ReadCase cases[] = {
        {R"({"a":1})", true},
        {" \n{\"a\":1}\t ", true},
        {"\xEF\xBB\xBF{}", false},          // BOM
        {R"({"a":1,"a":2})", false},         // duplicate key
        {R"({"a":{"b":1},"c":{"b":2}})", true},  // same key in sibling objects
        {R"({"a":1} x)", false},             // trailing text
        {"", false},
        {"{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_json(c.text).has_value(), c.ok);
    }
}

TEST(ParseJson, DepthLimitCountsTopLevelAsOne) {
    // Builds nested empty arrays: nested(2) is "[[]]".
    auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
    };
    JsonReadOptions options;
    options.depth_limit = 128;
    // The limit itself is already too deep: with 128, 127 levels pass and 128 are refused.
    EXPECT_TRUE(parse_json(nested(127), options).has_value());
    EXPECT_FALSE(parse_json(nested(128), options).has_value());
}

TEST(ParseJson, HostileNestingIsRefusedByDefault) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto parsed = parse_json(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "JSON nested too deeply");
    // The same nesting one level inside an object, so the check cannot depend on the text starting
    // with an array.
    const std::string object = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(parse_json(object));
}

TEST(ParseJson, NumbersKeepTheirKind) {
    // The first number is the largest unsigned 64-bit value; the next is one more and no longer
    // fits, so it becomes a float. An exponent also makes a float, so 1e2 is written back as
    // 100.0.
    auto v = parse_json(R"([18446744073709551615, 18446744073709551616, -1, 1e2, 2.5])");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_TRUE((*v)[1].is_number_float());
    EXPECT_TRUE((*v)[2].is_number_integer() && !(*v)[2].is_number_unsigned());
    EXPECT_TRUE((*v)[3].is_number_float());
    EXPECT_EQ(to_compact_json((*v)[3]), "100.0");
}

TEST(ParseJson, LastDuplicateWinsWhenAllowedAndKeysSort) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    options.sort_object_keys = true;
    // Sorting reaches nested objects too, so z's keys come out as a, b.
    auto v = parse_json(R"({"z":{"b":1,"a":2},"a":1,"a":3})", options);
    ASSERT_TRUE(v);
    EXPECT_EQ(to_compact_json(*v), R"({"a":3,"z":{"a":2,"b":1}})");
}

TEST(JsonWriters, Layouts) {
    Json v = Json::object();
    v["b"] = Json::array();
    v["a"] = Json::array({1, "x"});
    v["c"] = Json::object();
    // JSON has no infinity, so both writers put null.
    v["n"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_compact_json(v), R"({"b":[],"a":[1,"x"],"c":{},"n":null})");
    EXPECT_EQ(to_pretty_json(v), "{\n  \"b\": [],\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"c\": {},\n  \"n\": null\n}");
}

}  // namespace
}  // namespace qrv

/*
 * Checks the conversions between text and numbers at their edges: what counts as a number, and
 * what happens outside the target range.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qrv {
namespace {

TEST(ParseFloat, WholeTextOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // 1e999 is well formed but too large for a double, so it gives infinity and not a failure.
    const Case cases[] = {
        {"30000", 30000.0}, {"+1.5", 1.5}, {"-2", -2.0}, {"1e3", 1000.0}, {".5", 0.5}, {"1e999", INFINITY},
        {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"1,5", std::nullopt}, {"x", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_float(c.text), c.value);
    }
    EXPECT_TRUE(std::isnan(parse_float("nan").value()));
    EXPECT_TRUE(std::isinf(parse_float("inf").value()));
}

TEST(SaturatingU64, Edges) {
    // Negative values and NaN become 0, fractions are cut off, and 1e30, far above 2^64, stops at
    // the maximum.
    EXPECT_EQ(saturating_u64(-3.0), 0u);
    EXPECT_EQ(saturating_u64(NAN), 0u);
    EXPECT_EQ(saturating_u64(2.9), 2u);
    EXPECT_EQ(saturating_u64(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(format_fixed(0.5, 3), "0.500");
    EXPECT_EQ(format_fixed(12.4, 0), "12");
}

}  // namespace
}  // namespace qrv

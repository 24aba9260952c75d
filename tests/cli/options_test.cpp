/*
 * Feeds literal argument lists to parse_upscale_options and literal texts to parse_u64, then
 * compares the parsed fields or the error. Both results test false on failure and then carry
 * error().message, so the outcome is asserted before the matching side is read. Messages are
 * compared as whole strings, so rewording one in the parser breaks these tests.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace qrv::cli {
namespace {

TEST(ParseUpscaleOptions, ValuesAndLaterWins) {
    // "--scale" is given twice: 3 is read first and 4 replaces it. A single "--tile" number sets
    // both sides, and "+80" shows that a leading plus is accepted.
    auto p = parse_upscale_options({"--tile", "512", "--quality", "+80", "--ep", "dml", "--scale", "3", "--scale", "4",
                                    "-i", "-in.mp4", "--fgnet", "--max-area", "1000", "--div", "8"});
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->options.tile_w, 512u);
    EXPECT_EQ(p->options.tile_h, 512u);
    EXPECT_EQ(p->options.quality, 80u);
    EXPECT_EQ(p->options.ep, 2);
    EXPECT_EQ(p->options.scale, 4u);
    EXPECT_EQ(p->options.input, "-in.mp4");  // a value may start with "-"
    EXPECT_TRUE(p->options.fgnet);
    EXPECT_EQ(p->options.max_area, 1000u);
    EXPECT_EQ(p->options.div, 8u);
    // With "WxH" the two tile sides are set separately. The "--ep" names come out as numbers,
    // "dml" above as 2 and "cpu" here as 4.
    auto wh = parse_upscale_options({"--tile", "512x384", "-m", "ultra", "--ep", "cpu"});
    ASSERT_TRUE(wh);
    EXPECT_EQ(wh->options.tile_w, 512u);
    EXPECT_EQ(wh->options.tile_h, 384u);
    EXPECT_EQ(wh->catalogue_id, "ultra");
    EXPECT_EQ(wh->options.ep, 4);
}

TEST(ParseUpscaleOptions, HelpStopsTheReading) {
    for (const char* word : {"-h", "--help"}) {
        SCOPED_TRACE(word);
        // "--quality 0" is an error by itself, as shown below, so success here proves that the
        // arguments after the help word are not checked. The scale read before it is kept.
        auto p = parse_upscale_options({"--scale", "4", word, "--bogus", "--quality", "0"});
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_TRUE(p->help);
        EXPECT_EQ(p->options.scale, 4u);
    }
    // Order decides: the bad quality is met first, so its error wins over the help request.
    auto earlier_error = parse_upscale_options({"--quality", "0", "--help"});
    ASSERT_FALSE(earlier_error);
    EXPECT_EQ(earlier_error.error().message, "--quality must be 1-100");
    // "-i" takes the next argument whatever it looks like, so this "--help" is a file name.
    auto as_value = parse_upscale_options({"-i", "--help"});
    ASSERT_TRUE(as_value);
    EXPECT_FALSE(as_value->help);
    EXPECT_EQ(as_value->options.input, "--help");
}

TEST(ParseU64, NumberParserTexts) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: parses
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more must fail instead of
    // wrapping to 0. A lone "+" leaves no digits and counts as empty.
    const Case cases[] = {{"0", nullptr}, {"+7", nullptr}, {"18446744073709551615", nullptr},
                          {"", "cannot parse integer from empty string"}, {"+", "cannot parse integer from empty string"},
                          {"-1", "invalid digit found in string"}, {" 1", "invalid digit found in string"},
                          {"0x10", "invalid digit found in string"},
                          {"18446744073709551616", "number too large to fit in target type"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_u64(c.text);
        if (!c.error) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

}  // namespace
}  // namespace qrv::cli

/*
 * Pins how a SourcePicture turns into ffmpeg arguments: which colour names are accepted, which
 * filters read the source as RGB, which tags and swscale matrix the output gets, and which sample
 * aspect it carries. The filter and tag checks compare exact strings, so a change in wording or
 * order shows up here. The steps depend on each other: sdr_filters brings an HDR source to BT.709
 * limited range first, and rgb_filters and output_colour then describe that result, not the
 * original tags.
 */
#include "media/source_picture.h"

#include <gtest/gtest.h>

namespace qrv::media {
namespace {

using Args = std::vector<std::string>;

// The sample aspect is not set here and keeps its default, so these pictures suit the colour tests
// only.
SourcePicture tagged(std::string matrix, std::string primaries, std::string transfer, std::string range,
                     std::uint64_t lines) {
    SourcePicture p;
    p.matrix = std::move(matrix);
    p.primaries = std::move(primaries);
    p.transfer = std::move(transfer);
    p.range = std::move(range);
    p.lines = lines;
    return p;
}

TEST(SourcePicture, KnownNamesOnly) {
    EXPECT_EQ(known_matrix("bt709"), "bt709");
    EXPECT_EQ(known_matrix("bt2020nc"), "bt2020nc");
    EXPECT_EQ(known_matrix("unknown"), "");
    EXPECT_EQ(known_matrix("gbr"), "");
    // A name must match as a whole. Accepted names end up inside a scale filter string, where a
    // colon starts another option, so a known name with more text attached is refused.
    EXPECT_EQ(known_matrix("bt709:out_range=pc"), "");
    EXPECT_EQ(known_primaries("smpte432"), "smpte432");
    EXPECT_EQ(known_primaries("reserved"), "");
    EXPECT_EQ(known_transfer("arib-std-b67"), "arib-std-b67");
    EXPECT_EQ(known_transfer("-1"), "");
    EXPECT_EQ(known_range("pc"), "pc");
    EXPECT_EQ(known_range("unknown"), "");
}

// The three functions are checked from one table because they must agree on a picture: the filters
// that read it and the tags that describe the output have to name matching colours. Default colour
// means no read filters, yet the output may still need tags.
TEST(SourcePicture, ColourReadAndWritten) {
    struct Case {
        const char* name;
        SourcePicture picture;
        std::uint64_t output_height;
        bool default_colour;
        Args rgb;                      // rgb_filters
        std::optional<Args> tags;      // colour_tag_args of output_colour, nothing when none
        std::string write_matrix;      // output_colour's swscale matrix
    };
    const std::string flags = ":flags=accurate_rnd+full_chroma_int";
    const Args tags709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                          "-color_range", "tv"};
    // Both heights matter. An untagged 360-line source gets no tags at 719 output lines but BT.601
    // tags at 720, while an untagged 720-line source is BT.709 from the start and stays so even
    // when scaled down. The tag and the swscale matrix can differ in spelling: bt470bg is written
    // as bt470, bt2020nc as bt2020.
    const Case cases[] = {
        {"untagged SD stays SD: ffmpeg's defaults", tagged("", "", "", "", 360), 719, true, {}, std::nullopt, ""},
        {"range tv alone is the default", tagged("", "", "", "tv", 480), 480, true, {}, std::nullopt, ""},
        {"untagged SD reaching 720 lines: tagged BT.601", tagged("", "", "", "", 360), 720, true, {},
         Args{"-colorspace", "smpte170m", "-color_range", "tv"}, "smpte170m"},
        {"not probed: never tagged", SourcePicture{}, 2160, true, {}, std::nullopt, ""},
        {"untagged HD: BT.709 both ways", tagged("", "", "", "", 720), 1440, false,
         {"scale=in_color_matrix=bt709:in_range=tv" + flags, "format=rgb24"}, tags709, "bt709"},
        {"untagged HD downscaled stays BT.709", tagged("", "", "", "", 1080), 480, false,
         {"scale=in_color_matrix=bt709:in_range=tv" + flags, "format=rgb24"}, tags709, "bt709"},
        {"tagged BT.709", tagged("bt709", "bt709", "bt709", "tv", 1080), 2160, false,
         {"scale=in_color_matrix=bt709:in_range=tv" + flags, "format=rgb24"}, tags709, "bt709"},
        {"tagged BT.601 625 full range", tagged("bt470bg", "bt470bg", "gamma28", "pc", 576), 1152, false,
         {"scale=in_color_matrix=bt470:in_range=pc" + flags, "format=rgb24"},
         Args{"-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "gamma28", "-color_range", "pc"},
         "bt470"},
        {"primaries only, SD: matrix assumed BT.601", tagged("", "bt709", "", "", 480), 960, false,
         {"scale=in_color_matrix=smpte170m:in_range=tv" + flags, "format=rgb24"},
         Args{"-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_range", "tv"}, "smpte170m"},
        {"SDR BT.2020", tagged("bt2020nc", "bt2020", "bt2020-10", "tv", 2160), 4320, false,
         {"scale=in_color_matrix=bt2020:in_range=tv" + flags, "format=rgb24"},
         Args{"-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt2020-10", "-color_range",
              "tv"},
         "bt2020"},
        {"HDR PQ: tone-mapped to BT.709", tagged("bt2020nc", "bt2020", "smpte2084", "tv", 180), 360, false,
         {"scale=in_color_matrix=bt709:in_range=tv" + flags, "format=rgb24"}, tags709, "bt709"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_default_colour(c.picture), c.default_colour);
        EXPECT_EQ(rgb_filters(c.picture), c.rgb);
        const auto colour = output_colour(c.picture, c.output_height);
        // Asserted, so that *c.tags below is read only when it holds a value.
        ASSERT_EQ(colour.has_value(), c.tags.has_value());
        if (colour) {
            EXPECT_EQ(colour_tag_args(*colour), *c.tags);
            EXPECT_EQ(colour->matrix, c.write_matrix);
        }
    }
}

TEST(SourcePicture, HdrToneMapsFirst) {
    EXPECT_TRUE(sdr_filters(tagged("bt709", "bt709", "bt709", "tv", 1080)).empty());
    // The order counts: the signal is made linear and held as float before the tone mapping, and
    // only then gets the BT.709 transfer, matrix and limited range. The source range tv becomes
    // zscale's "limited", and pc becomes "full".
    EXPECT_EQ(sdr_filters(tagged("bt2020nc", "bt2020", "smpte2084", "tv", 2160)),
              (Args{"zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=limited:t=linear:npl=203", "format=gbrpf32le",
                    "zscale=p=bt709", "tonemap=tonemap=mobius:desat=0", "zscale=t=bt709:m=bt709:r=limited",
                    "format=yuv444p"}));
    // HLG with the matrix and primaries left untagged: BT.2020 assumed.
    EXPECT_EQ(sdr_filters(tagged("", "", "arib-std-b67", "pc", 1080)).front(),
              "zscale=tin=arib-std-b67:min=bt2020nc:pin=bt2020:rin=full:t=linear:npl=203");
    // The HLG transfer is enough to count as HDR, whereas BT.2020 matrix and primaries with a
    // bt2020-10 transfer are not.
    EXPECT_TRUE(is_hdr(tagged("", "", "arib-std-b67", "", 1080)));
    EXPECT_FALSE(is_hdr(tagged("bt2020nc", "bt2020", "bt2020-10", "tv", 2160)));
}

TEST(SourcePicture, SampleAspectKeepsDisplayAspect) {
    SourcePicture dvd;
    dvd.sar_num = 32;
    dvd.sar_den = 27;
    EXPECT_EQ(output_sar(SourcePicture{}, 720, 480, 1440, 960), std::nullopt);
    // A 720x480 frame with 32/27 pixels displays at 720 * 32 : 480 * 27 = 16:9. Scaling both sides
    // equally leaves the pixel shape alone; a 1920x1080 output is 16:9 by itself, so its pixels
    // come out as 1/1.
    EXPECT_EQ(output_sar(dvd, 720, 480, 720, 480), "32/27");
    EXPECT_EQ(output_sar(dvd, 1440, 960, 1440, 960), "32/27");
    // Squeezed to a 16:9 size the pixels become square.
    EXPECT_EQ(output_sar(dvd, 720, 480, 1920, 1080), "1/1");
    // A zero output side gives no aspect at all instead of a division by zero.
    EXPECT_EQ(output_sar(dvd, 720, 480, 0, 1080), std::nullopt);
}

}  // namespace
}  // namespace qrv::media

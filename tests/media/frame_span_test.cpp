/*
 * Checks the arithmetic that turns frame numbers and a rational rate into instants printed as
 * seconds with six decimals. Rates are parsed from text first, then instants are computed from
 * spans written by hand, and last a span is built from a probe's values. The tests run no tool and
 * open no file.
 */
#include "media/frame_span.h"

#include <gtest/gtest.h>

#include "media/video_probe.h"

namespace qrv::media {
namespace {

TEST(ExactRate, WholePartsOrThirty) {
    struct Case {
        const char* text;
        std::uint64_t num, den;
    };
    // Of these texts, only those with a positive whole number on both sides of the slash keep
    // their values; a zero, a missing slash, a fraction, a sign or a trailing letter gives 30/1.
    const Case cases[] = {
        {"30000/1001", 30000, 1001}, {"25/1", 25, 1},  {"0/0", 30, 1},  {"30", 30, 1},
        {"29.97/1", 30, 1},          {"-25/1", 30, 1}, {"25/x", 30, 1}, {"", 30, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ExactRate rate = exact_rate(c.text);
        EXPECT_EQ(rate.num, c.num);
        EXPECT_EQ(rate.den, c.den);
    }
    EXPECT_EQ(rate_text({24000, 1001}), "24000/1001");
}

// Every instant from frame numbers, to the microsecond: no boundary ever moves.
TEST(FrameInstant, FromFrameNumbers) {
    const FrameSpan ntsc{0, std::nullopt, {30000, 1001}};
    const FrameSpan film{0, std::nullopt, {24000, 1001}};
    const FrameSpan high{0, std::nullopt, {60000, 1001}};
    // Offsets are in microseconds: frame 10 at 25 fps is 0.4 s, plus 0.023 is 0.423, and the
    // file's own clock adds 1.4454 to give 1.8684.
    const FrameSpan late{0, std::nullopt, {25, 1}, 23000, 1445400};
    struct Case {
        const char* name;
        FrameSpan span;
        std::uint64_t frame;
        bool half_before, own_clock;
        const char* text;
    };
    // Half a frame before 45 is 44.5 * 1001 / 30000 = 1.4848166..., written 1.484817.
    const Case cases[] = {
        {"29.97: frame 45 starts at 1.5015", ntsc, 45, false, false, "1.501500"},
        {"29.97: half a frame before it", ntsc, 45, true, false, "1.484817"},
        {"23.976", film, 1410, false, false, "58.808750"},
        {"59.94", high, 601, true, false, "10.018342"},
        {"frame 0 has nothing before it", ntsc, 0, true, false, "0.000000"},
        {"a picture that starts late", late, 10, false, false, "0.423000"},
        {"on the file's own clock", late, 10, false, true, "1.868400"},
        {"a long film", film, 172800, false, false, "7207.200000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame_instant(c.span, c.frame, c.half_before, c.own_clock), c.text);
    }
    EXPECT_FALSE(starts_after_file_start(ntsc, 0));
    EXPECT_TRUE(starts_after_file_start(ntsc, 1));
    EXPECT_TRUE(starts_after_file_start(late, 0));
    // A hostile count or rate saturates instead of overflowing.
    const FrameSpan absurd{0, std::nullopt, {1, 18446744073709551615u}};
    // The limit is 2^62 microseconds, 4611686018427387904, printed with the same six decimals.
    EXPECT_EQ(frame_instant(absurd, 18446744073709551615u), "4611686018427.387904");
}

TEST(FrameSpanOf, TheProbesRateAndFirstFrame) {
    VideoProbe probe;
    probe.r_frame_rate = "24000/1001";
    probe.start_secs = 0.0215;
    probe.file_start_secs = 1.4454;
    const FrameSpan span = frame_span(probe, 5, 10);
    EXPECT_EQ(span.first, 5u);
    EXPECT_EQ(span.end, std::optional<std::uint64_t>{10});
    EXPECT_EQ(span.rate.num, 24000u);
    EXPECT_EQ(span.rate.den, 1001u);
    // Seconds held as doubles become whole microseconds: 0.0215 gives 21500.
    EXPECT_EQ(span.offset_us, 21500);
    EXPECT_EQ(span.file_start_us, 1445400);
}

}  // namespace
}  // namespace qrv::media

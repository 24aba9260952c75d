/*
 * Checks the conversion between 8-bit values and floats from 0 to 1, and the helper that cuts long
 * buffers into pieces for threads. The _chunk functions convert a buffer directly, while the
 * _parallel ones also take a chunk length. chunk_length picks that length from the value count and
 * the processor count, and run_chunked hands each piece to a callback as offset and length.
 */
#include "engine/frame_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "engine/parallel_chunks.h"

namespace qrv::engine {
namespace {

TEST(FrameConversion, ConvertsTheEdgeValues) {
    const std::vector<std::uint8_t> bytes{0, 128, 255};
    std::vector<float> floats(3);
    bytes_to_floats_chunk(floats, bytes);
    EXPECT_EQ(floats[0], 0.0f);
    EXPECT_EQ(floats[1], 0.50196081f);
    EXPECT_EQ(floats[2], 1.0f);

    struct Case { float value; std::uint8_t byte; };
    // Traced through value * 255: 0.5 gives 127.5 and rounds up to 128, 0.01 gives 2.55 and so 3,
    // 0.002 gives 0.51 and so 1. Infinities go to the nearer end, NaN to 0.
    const Case cases[] = {{-0.2f, 0},   {0.5f, 128},  {1.7f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0},
                          {0.0f, 0},    {1.0f, 255},  {-std::numeric_limits<float>::infinity(), 0},
                          {std::numeric_limits<float>::infinity(), 255}, {0.50196081f, 128},
                          {0.4999f / 255.0f, 0}, {0.01f, 3}, {0.002f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Prefilled with 77, which no case expects, so a missing write cannot pass for a 0.
        std::vector<std::uint8_t> out(1, 77);
        floats_to_bytes_chunk(out, std::vector<float>{c.value});
        EXPECT_EQ(out[0], c.byte);
    }
}

TEST(FrameConversion, RoundsEveryFloatNearAHalfLikeTheRule) {
    // The rule on one value at a time: value x 255 (32-bit), half away from zero, clamped, NaN 0.
    auto rule = [](float value) -> std::uint8_t {
        // The product has to stay in 32-bit float: next to a half, a wider type could round to the
        // other byte.
        const float scaled = value * 255.0f;
        // NaN fails every comparison and would otherwise reach lround, whose result for it is
        // unspecified.
        if (std::isnan(scaled) || scaled <= 0.0f) return 0;
        if (scaled >= 255.0f) return 255;
        return static_cast<std::uint8_t>(std::lround(scaled));
    };
    // Every float within 200 steps of each byte's half-way point (where the rounding turns), and
    // of 0 and 1, converted as one long buffer.
    std::vector<float> values;
    // Runs one step past both ends, so half-way points below 0 and above 255 check the clamping
    // too.
    for (int k = -1; k <= 256; ++k) {
        float at = (static_cast<float>(k) + 0.5f) / 255.0f;
        // Goes back 200 floats, then the next loop stores 400 in a row, so the half-way point sits
        // in the middle.
        for (int step = 0; step < 200; ++step) at = std::nextafter(at, -1.0f);
        for (int step = 0; step < 400; ++step, at = std::nextafter(at, 2.0f)) values.push_back(at);
    }
    for (float edge : {0.0f, 1.0f}) {
        float at = edge;
        for (int step = 0; step < 200; ++step) at = std::nextafter(at, -1.0f);
        for (int step = 0; step < 400; ++step, at = std::nextafter(at, 2.0f)) values.push_back(at);
    }
    std::vector<std::uint8_t> bytes(values.size());
    floats_to_bytes_chunk(bytes, values);
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(bytes[i], rule(values[i])) << values[i];
}

TEST(FrameConversion, EveryByteSurvivesARoundTripInParallel) {
    // Large enough for several chunks; every byte value occurs.
    std::vector<std::uint8_t> bytes(300000);
    // 7 and 256 share no factor, so any 256 neighbouring indices produce each byte value once.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
    std::vector<float> floats(bytes.size());
    bytes_to_floats_parallel(floats, kMinChunkValues, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(floats[i], static_cast<float>(bytes[i]) / 255.0f) << i;
    }
    std::vector<std::uint8_t> back(bytes.size());
    floats_to_bytes_parallel(back, kMinChunkValues, floats);
    // Exact equality is possible because the float error is far smaller than half a byte step.
    EXPECT_EQ(back, bytes);
}

TEST(ParallelChunks, CutsChunksByTheRule) {
    // The length is count / processors, but at least 65536: 6220800 / 8 = 777600, while 6220800 /
    // 128 = 48600 is raised to the minimum.
    EXPECT_EQ(chunk_length(6220800, 8), 777600u);
    EXPECT_EQ(chunk_length(6220800, 128), 65536u);
    EXPECT_EQ(chunk_length(6220800, 0), 1555200u);  // no count reported: 4
    EXPECT_EQ(chunk_length(10, 8), 65536u);
    EXPECT_GE(processor_count(), 1u);

    struct Case { std::size_t destination, source, chunk; std::vector<std::pair<std::size_t, std::size_t>> pieces; };
    // Pieces are (offset, length). For 100 and 50 with chunk 30, the second piece has only 20
    // source values left and the third has none, so it is not run.
    const Case cases[] = {
        {65536, 65536, 65536, {{0, 65536}}},
        {65537, 65537, 65536, {{0, 65536}, {65536, 1}}},
        {6220800, 6220800, 65536, {}},  // 95 pieces, the last with 60,416 values
        {100, 50, 30, {{0, 30}, {30, 20}}},  // different lengths: the common prefix of each pair
        {0, 0, 65536, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        std::mutex mutex;
        std::set<std::pair<std::size_t, std::size_t>> seen;
        std::set<std::thread::id> threads;
        run_chunked(c.destination, c.source, c.chunk, [&](std::size_t offset, std::size_t length) {
            // Callbacks run on several threads at once, and a std::set must not be changed
            // concurrently. Reading the sets without the lock further down relies on run_chunked
            // returning only after its last callback.
            std::lock_guard lock(mutex);
            seen.emplace(offset, length);
            threads.insert(std::this_thread::get_id());
        });
        if (c.destination == 6220800) {
            ASSERT_EQ(seen.size(), 95u);
            // The set is ordered by offset, so its last element is the final piece: 6220800 - 94 *
            // 65536 = 60416.
            EXPECT_EQ(*seen.rbegin(), (std::pair<std::size_t, std::size_t>{94 * 65536, 60416}));
        } else {
            EXPECT_EQ(seen, (std::set<std::pair<std::size_t, std::size_t>>(c.pieces.begin(), c.pieces.end())));
        }
        // Even a single piece runs on a started thread.
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

}  // namespace
}  // namespace qrv::engine

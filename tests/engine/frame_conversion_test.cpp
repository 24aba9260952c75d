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
    const Case cases[] = {{-0.2f, 0},   {0.5f, 128},  {1.7f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0},
                          {0.0f, 0},    {1.0f, 255},  {-std::numeric_limits<float>::infinity(), 0},
                          {std::numeric_limits<float>::infinity(), 255}, {0.50196081f, 128},
                          {0.4999f / 255.0f, 0}, {0.01f, 3}, {0.002f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::uint8_t> out(1, 77);
        floats_to_bytes_chunk(out, std::vector<float>{c.value});
        EXPECT_EQ(out[0], c.byte);
    }
}

TEST(FrameConversion, EveryByteSurvivesARoundTripInParallel) {
    // Large enough for several chunks; every byte value occurs.
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
    std::vector<float> floats(bytes.size());
    bytes_to_floats_parallel(floats, kMinChunkValues, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(floats[i], static_cast<float>(bytes[i]) / 255.0f) << i;
    }
    std::vector<std::uint8_t> back(bytes.size());
    floats_to_bytes_parallel(back, kMinChunkValues, floats);
    EXPECT_EQ(back, bytes);
}

TEST(ParallelChunks, CutsChunksByTheRule) {
    EXPECT_EQ(chunk_length(6220800, 8), 777600u);
    EXPECT_EQ(chunk_length(6220800, 128), 65536u);
    EXPECT_EQ(chunk_length(6220800, 0), 1555200u);  // no count reported: 4
    EXPECT_EQ(chunk_length(10, 8), 65536u);
    EXPECT_GE(processor_count(), 1u);

    struct Case { std::size_t destination, source, chunk; std::vector<std::pair<std::size_t, std::size_t>> pieces; };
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
            std::lock_guard lock(mutex);
            seen.emplace(offset, length);
            threads.insert(std::this_thread::get_id());
        });
        if (c.destination == 6220800) {
            ASSERT_EQ(seen.size(), 95u);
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

/*
 * Tests the scheduler that builds, runs and blends tiles, and the arithmetic that joins their
 * edges. run_tile_jobs takes three callbacks: build makes a tile's input, run turns it into output
 * on one of several runners, and blend receives the outputs in tile order, whatever order they
 * finished in. A bounded number of tiles is in flight, and an error or a cancel ends the call
 * early. Small fake callbacks stand in for inference, with values that show which tile they came
 * from. The last two tests cover the feather weights and the division by accumulated weight.
 */
#include "engine/tile_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bounded_wait.h"

namespace qrv::engine {
namespace {

// The index is stored in x, so callbacks use t.x as the tile number. The tiles are 1 x 1 and lie
// in one row.
std::vector<TileRect> tiles_of(std::size_t count) {
    std::vector<TileRect> tiles;
    for (std::uint64_t i = 0; i < count; ++i) tiles.push_back(TileRect{i, 0, 1, 1, i, 0});
    return tiles;
}

// Records the order of events so the window can be checked.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    // The lock lets callbacks on different threads record events without racing on the vector.
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
};

TEST(RunTileJobs, KeepsAWindowOfRunnersPlusOneAndBlendsInOrder) {
    const auto tiles = tiles_of(5);
    Journal journal;
    // A plain vector is enough because blend calls must not overlap and must be over when
    // run_tile_jobs returns. The other tests rely on this too.
    std::vector<std::uint64_t> blended;
    auto build = [&](const TileRect& t) {
        journal.add("build " + std::to_string(t.x));
        return std::vector<float>{static_cast<float>(t.x)};
    };
    // Multiplying by 10 marks the output: tile 3 goes in as 3 and must reach blend as 30, so a
    // swapped or unprocessed buffer shows. run is not journalled, which leaves only the build and
    // blend order to compare.
    auto run = [&](std::size_t, const TileRect&, std::vector<float>& input) -> Result<std::vector<float>> {
        return std::vector<float>{input[0] * 10};
    };
    auto blend = [&](const TileRect& t, std::span<const float> out) -> Status {
        journal.add("blend " + std::to_string(t.x));
        EXPECT_EQ(out[0], static_cast<float>(t.x) * 10);
        blended.push_back(t.x);
        return {};
    };
    ASSERT_TRUE(run_tile_jobs(tiles, 1, build, run, blend));
    EXPECT_EQ(blended, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    // One runner: tiles 0 and 1 are queued before the first blend, then one more after each blend.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"build 0", "build 1", "blend 0", "build 2", "blend 1",
                                                         "build 3", "blend 2", "build 4", "blend 3", "blend 4"}));
}

TEST(RunTileJobs, OutOfOrderFinishesBlendInTileOrder) {
    const auto tiles = tiles_of(12);
    std::vector<std::uint64_t> blended;
    auto build = [](const TileRect& t) { return std::vector<float>{static_cast<float>(t.x)}; };
    auto run = [](std::size_t runner, const TileRect& t, std::vector<float>& input) -> Result<std::vector<float>> {
        // Runner 0 is slow on even tiles, so later tiles finish first.
        if (runner == 0 && t.x % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // The input is echoed, so blend can tell whether an output was paired with the wrong tile.
        // The sleep only makes early finishes likely; the expected order holds under any timing.
        return input;
    };
    auto blend = [&](const TileRect& t, std::span<const float> out) -> Status {
        EXPECT_EQ(out[0], static_cast<float>(t.x));
        blended.push_back(t.x);
        return {};
    };
    ASSERT_TRUE(run_tile_jobs(tiles, 3, build, run, blend));
    ASSERT_EQ(blended.size(), 12u);
    for (std::uint64_t i = 0; i < 12; ++i) EXPECT_EQ(blended[i], i);
}

TEST(RunTileJobs, StopsAtTheFirstReportedError) {
    const auto build = [](const TileRect& t) { return std::vector<float>{static_cast<float>(t.x)}; };
    // failing is the tile whose run fails, either by returning an error or, when throws is set, by
    // an exception.
    struct Case { const char* name; std::size_t runners; std::uint64_t failing; bool throws; std::string message; };
    const Case cases[] = {
        {"model error", 1, 2, false, "tile failed"},
        {"thrown run", 1, 0, true, "inference thread panicked"},
        {"thrown run, two runners", 2, 3, true, "inference thread panicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> blended;
        auto run = [&](std::size_t, const TileRect& t, std::vector<float>& in) -> Result<std::vector<float>> {
            if (t.x == c.failing) {
                // An exception must not escape the call: it comes back as an error with a fixed
                // message, and the text "boom" is not passed on.
                if (c.throws) throw std::runtime_error("boom");
                return make_error(ErrorCode::Other, "tile failed");
            }
            return in;
        };
        auto blend = [&](const TileRect& t, std::span<const float>) -> Status {
            blended.push_back(t.x);
            return {};
        };
        auto done = run_tile_jobs(tiles_of(8), c.runners, build, run, blend);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, c.message);
        // Only an upper bound is checked, because an error may end the call before all earlier
        // tiles are blended. With tile 0 failing, this means no blend at all.
        for (auto b : blended) EXPECT_LT(b, c.failing);
    }
}

TEST(RunTileJobs, AnErrorOfALaterTileFailsTheCallAtOnce) {
    // Runner 0 holds tile 4 until tile 5 has failed on runner 1; the caller, waiting for tile 4,
    // must stop with tile 5's error.
    std::atomic<bool> failed{false};
    auto build = [](const TileRect& t) { return std::vector<float>{static_cast<float>(t.x)}; };
    auto run = [&](std::size_t, const TileRect& t, std::vector<float>& in) -> Result<std::vector<float>> {
        if (t.x == 4) {
            // This needs two runners and a window reaching past tile 4: if tile 5 could not start
            // while tile 4 is unfinished, the wait would not be met.
            EXPECT_TRUE(test::wait_until([&] { return failed.load(); }, "tile 5 failed on the other runner"));
            return in;
        }
        if (t.x == 5) {
            // The flag is raised before the error is returned, so tile 4 can wake and finish
            // before the caller has seen the failure.
            failed = true;
            return make_error(ErrorCode::Other, "tile 5 failed");
        }
        return in;
    };
    std::vector<std::uint64_t> blended;
    auto blend = [&](const TileRect& t, std::span<const float>) -> Status {
        blended.push_back(t.x);
        return {};
    };
    auto done = run_tile_jobs(tiles_of(8), 2, build, run, blend);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "tile 5 failed");
    // Tile 4 is released by tile 5's failure, so either result may reach the caller first; what
    // matters is that nothing after the failed tile is blended.
    const std::vector<std::uint64_t> before{0, 1, 2, 3}, with_released{0, 1, 2, 3, 4};
    EXPECT_TRUE(blended == before || blended == with_released) << blended.size();
}

TEST(RunTileJobs, RefusesNoRunnersAndStopsOnABlendError) {
    auto build = [](const TileRect&) { return std::vector<float>{1.0f}; };
    auto run = [](std::size_t, const TileRect&, std::vector<float>& in) -> Result<std::vector<float>> { return in; };
    auto ok_blend = [](const TileRect&, std::span<const float>) -> Status { return {}; };
    // With no runner nothing could process the tiles, so the call must return an error rather than
    // wait.
    auto none = run_tile_jobs(tiles_of(3), 0, build, run, ok_blend);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "overlapped needs an inference function");

    // A blend failure must come back from the call with its own message, even though the runs
    // themselves succeed.
    auto bad_blend = [](const TileRect& t, std::span<const float>) -> Status {
        if (t.x == 1) return make_error(ErrorCode::Invalid, "short output");
        return {};
    };
    auto stopped = run_tile_jobs(tiles_of(6), 2, build, run, bad_blend);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "short output");

    // An empty tile list is a success as long as there is a runner.
    EXPECT_TRUE(run_tile_jobs({}, 1, build, run, ok_blend));
}

// A cancel between tiles: no tile starts after the flag is set, the tiles running finish, and the
// call fails "Cancelled" without blending anything after them.
TEST(RunTileJobs, ACancelLetsOnlyTheRunningTilesFinish) {
    // Far more tiles than any case may run, so the exact run counts prove an early stop.
    const auto tiles = tiles_of(40);
    auto build = [](const TileRect& t) { return std::vector<float>{static_cast<float>(t.x)}; };
    struct Case {
        const char* name;
        std::size_t runners;
        std::uint64_t expected_runs;
    };
    // One runner cancels in its 6th tile. Three runners each hold their first tile until all three
    // run, and the flag is set before any of them goes on: exactly those three tiles ran.
    const Case cases[] = {{"one runner, cancel in tile 5", 1, 6}, {"three runners, cancel while all run", 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new control for each case, since a flag left set by the previous one would stop this
        // one before its first tile.
        TileControl control;
        std::atomic<std::uint64_t> runs{0}, hooked{0};
        control.after_tile = [&] { ++hooked; };
        // The barrier calls this once the last runner arrives and before it releases any of them,
        // so no runner can take another tile before the flag is set. std::barrier requires the
        // completion function to be noexcept. The captured copy of the flag must act on the same
        // cancel state as the control.
        std::barrier all_running(static_cast<std::ptrdiff_t>(c.runners), [flag = control.cancel]() noexcept {
            flag.cancel();
        });
        auto run = [&](std::size_t, const TileRect& t, std::vector<float>& in) -> Result<std::vector<float>> {
            ++runs;
            // The single runner skips the barrier and cancels from inside tile 5, which makes
            // tiles 0 to 5, six runs.
            if (c.runners > 1) all_running.arrive_and_wait();
            else if (t.x == 5) control.cancel.cancel();
            return in;
        };
        std::vector<std::uint64_t> blended;
        auto blend = [&](const TileRect& t, std::span<const float>) -> Status {
            blended.push_back(t.x);
            return {};
        };
        auto done = run_tile_jobs(tiles, c.runners, build, run, blend, control);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, ErrorCode::Cancelled);
        EXPECT_EQ(done.error().message, "Cancelled");
        EXPECT_EQ(runs.load(), c.expected_runs);
        // The hook fires once for each tile that ran, including those running when the cancel
        // came.
        EXPECT_EQ(hooked.load(), c.expected_runs);
        // How many finished tiles were blended before the cancel was noticed depends on timing, so
        // only the upper limit is fixed.
        EXPECT_LE(blended.size(), c.expected_runs);
    }

    // Set before the call: nothing runs at all.
    TileControl cancelled;
    cancelled.cancel.cancel();
    std::atomic<int> runs{0};
    auto count = [&](std::size_t, const TileRect&, std::vector<float>& in) -> Result<std::vector<float>> {
        ++runs;
        return in;
    };
    auto ok_blend = [](const TileRect&, std::span<const float>) -> Status { return {}; };
    auto none = run_tile_jobs(tiles, 2, build, count, ok_blend, cancelled);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Cancelled");
    EXPECT_EQ(runs.load(), 0);
}

TEST(Feather, RampsOnlyTowardNeighbours) {
    // before and after say whether a neighbour exists on that side. The weight is taken at the
    // pixel centre, hence the 0.5, and is capped at 1: i = 4 with ramp 4 gives 4.5 / 4, so 1.
    struct Case { std::uint64_t i, len, ramp; bool before, after; float expected; };
    const Case cases[] = {
        {0, 10, 0, true, true, 1.0f},      // no ramp for a single tile
        {0, 10, 4, false, false, 1.0f},    // frame edges never feather
        {0, 10, 4, true, false, 0.125f},   // (0 + 0.5) / 4
        {3, 10, 4, true, false, 0.875f},
        {4, 10, 4, true, false, 1.0f},
        {9, 10, 4, false, true, 0.125f},   // (10 - 9 - 0.5) / 4
        {6, 10, 4, false, true, 0.875f},
        {5, 10, 4, false, true, 1.0f},
        {1, 4, 8, true, true, 0.1875f},    // tent: min(1.5 / 8, 2.5 / 8)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.i);
        EXPECT_FLOAT_EQ(feather(c.i, c.len, c.ramp, c.before, c.after), c.expected);
    }
    // The ramp is stride times scale rounded down, in output pixels: 272 * 4 = 1088, and 253.71428
    // * 2 = 507.43 gives 507. A count of 1 has no neighbour to blend with, so its ramp is 0.
    EXPECT_EQ(feather_length(1, 272.0f, 4), 0u);
    EXPECT_EQ(feather_length(7, 272.0f, 4), 1088u);
    EXPECT_EQ(feather_length(8, 264.0f, 4), 1056u);
    EXPECT_EQ(feather_length(15, 253.71428f, 2), 507u);
}

TEST(NormalizeBlend, DividesByTheWeightOrByOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Image accumulator(4, 1, {2, 4, 6, 1, 2, 3, 5, 5, 5, 7, 8, 9});
    // One weight per pixel, applied to all three channels: the first pixel {2, 4, 6} with weight 2
    // becomes {1, 2, 3}. Zero, NaN and negative weights leave the pixel as it was, which keeps
    // infinities and NaN out of the image.
    const std::vector<float> weights{2, 0, nan, -1};
    EXPECT_EQ(normalize_blend(accumulator, weights), Image(4, 1, {1, 2, 3, 1, 2, 3, 5, 5, 5, 7, 8, 9}));

    // Several chunks: 200,000 pixels.
    const Image big_acc(500, 400, 3.0f);
    std::vector<float> big_weights(200000, 1.5f);
    const auto normalized = normalize_blend(big_acc, big_weights);
    ASSERT_EQ(normalized.values().size(), 600000u);
    // 3.0 / 1.5 is exactly 2 in floating point, so plain equality works. ASSERT stops at the first
    // bad value instead of reporting up to 600,000 of them.
    for (float v : normalized.values()) ASSERT_EQ(v, 2.0f);
}

}  // namespace
}  // namespace qrv::engine

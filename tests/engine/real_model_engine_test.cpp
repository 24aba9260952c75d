// The real converted models (tools/fetch-real-models) through the overlapped engine, checked against the
// independent float64 reference of the original weights. Skipped when the models were not fetched.

#include <gtest/gtest.h>

#include "engine/overlapped_engine.h"
#include "platform/memory_reuse.h"
#include "real_model_reference.h"

namespace qrv::engine {
namespace {

namespace ref = qrv::test::real_model;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The planar reference input as an interleaved frame.
Image reference_frame() {
    // Planar value c * 1024 + i moves to i * 3 + c. For example, channel 2 of pixel 5 is read from
    // 2053 and written to 17.
    const auto planar = ref::reference_input();
    const int side = ref::kInputSide;
    Image image(static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(side));
    const std::span<float> frame = image.mutable_values();
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < side * side; ++i) frame[static_cast<std::size_t>(i * 3 + c)] = planar[static_cast<std::size_t>(c * side * side + i)];
    return image;
}

// Each call opens its own CPU sessions, plans a grid with an overlap of 16 and runs the reference
// frame through it. Text written while opening is dropped, and the capture ends before the error
// return so that a later call can capture again.
Result<Image> upscale(const std::filesystem::path& model, std::uint64_t tile, std::uint64_t scale) {
    const std::uint64_t side = ref::kInputSide;
    CaptureStderr();
    auto sessions = open_tiled_sessions(model, ExecutionProvider::Cpu, tile, tile);
    (void)GetCapturedStderr();
    if (!sessions) return std::move(sessions).error();
    const TileGrid grid = plan_tile_grid(side, side, tile, tile, 16, scale);
    const Image frame = reference_frame();
    return upscale_overlapped(frame, grid, *sessions);
}

// The parameter is a pointer to one of the inline constants of the reference header; these have
// static storage, so the pointer stays valid for the whole run.
class RealModel : public ::testing::TestWithParam<const ref::Reference*> {};

TEST_P(RealModel, WholeFrameTileMatchesTheReference) {
    const ref::Reference& reference = *GetParam();
    const auto model = ref::models_folder() / reference.model_file;
    if (!std::filesystem::exists(model)) GTEST_SKIP() << "not fetched: " << model;
    const std::uint64_t scale = static_cast<std::uint64_t>(reference.scale);
    auto out = upscale(model, ref::kInputSide, scale);
    ASSERT_TRUE(out) << out.error().message;
    const std::uint64_t out_side = ref::kInputSide * scale;
    ASSERT_EQ(out->width(), out_side);
    ASSERT_EQ(out->height(), out_side);
    // The totals are kept in double because up to 3 * 128 * 128 = 49152 floats are added. Near
    // 25000 neighbouring floats are about 0.002 apart, and such rounding at each addition could
    // use up the tolerance of 0.01.
    double sum = 0, squares = 0;
    for (float v : out->values()) {
        sum += v;
        // The cast comes before the multiplication, so the square itself is formed in double.
        squares += static_cast<double>(v) * v;
    }
    EXPECT_NEAR(sum, reference.sum, ref::kSumTolerance);
    EXPECT_NEAR(squares, reference.sum_of_squares, ref::kSumTolerance);
    // The sums cover all values but would not notice two that changed places; the samples tie
    // values to their positions.
    for (const auto& s : reference.samples) {
        SCOPED_TRACE(std::to_string(s.channel) + "," + std::to_string(s.y) + "," + std::to_string(s.x));
        // Samples give channel, row and column, while the output is interleaved. With an output
        // side of 64, sample {1, 0, 63} is at (0 * 64 + 63) * 3 + 1 = 190.
        const auto index = (static_cast<std::uint64_t>(s.y) * out_side + static_cast<std::uint64_t>(s.x)) * 3 +
                           static_cast<std::uint64_t>(s.channel);
        EXPECT_NEAR(out->values()[index], s.value, ref::kValueTolerance);
    }
}

TEST_P(RealModel, SameValuesFromReusedMemory) {
    // Freed memory is kept: later runs get buffers holding what earlier runs left in them, which
    // nothing may read. The first run had fresh pages. (The sanitizers' allocator fills freed blocks.)
#ifndef QRV_SANITIZE
    ASSERT_TRUE(platform::freed_memory_kept());
#endif
    const ref::Reference& reference = *GetParam();
    const auto model = ref::models_folder() / reference.model_file;
    if (!std::filesystem::exists(model)) GTEST_SKIP() << "not fetched: " << model;
    const std::uint64_t scale = static_cast<std::uint64_t>(reference.scale);
    auto before = upscale(model, ref::kInputSide, scale);
    ASSERT_TRUE(before) << before.error().message;
    // Each pass opens the model again and releases its result at the end, so the next pass can be
    // given that memory. The first result stays alive throughout and remains the fixed point of
    // comparison.
    for (int run = 0; run < 3; ++run) {
        auto after = upscale(model, ref::kInputSide, scale);
        ASSERT_TRUE(after) << after.error().message;
        EXPECT_TRUE(*after == *before) << "run " << run;  // bit for bit
    }
}

INSTANTIATE_TEST_SUITE_P(Converted, RealModel,
                         ::testing::Values(&ref::kAnimeVideoX2, &ref::kAnimeVideoX4, &ref::kX4PlusAnime),
                         [](const auto& info) {
                             // Test names must be unique within the suite. The last branch takes
                             // any other pointer, so a further reference needs a branch of its own
                             // or its name would clash with X4PlusAnime.
                             return std::string(info.param == &ref::kAnimeVideoX2   ? "AnimeVideoX2"
                                                : info.param == &ref::kAnimeVideoX4 ? "AnimeVideoX4"
                                                                                    : "X4PlusAnime");
                         });

}  // namespace
}  // namespace qrv::engine

// A cancel reaches the frame loop between the tiles of a frame, not only between frames: a job on a
// plan of many tiles per frame stops after the tile running, ends "Cancelled" and leaves no file.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "engine/recurrent_engine.h"
#include "engine/tile_grid.h"
#include "fixtures.h"
#include "jobs/frame_loop.h"
#include "jobs/part_file.h"
#include "temp_dir.h"

namespace qrv::jobs {
namespace {
namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr std::uint64_t kWidth = 64, kHeight = 48, kScale = 2;

MainModel open_main_model(ModelKind kind) {
    MainModel model;
    model.kind = kind;
    model.scale = kScale;
    CaptureStderr();
    if (kind == ModelKind::Overlapped) {
        model.grid = engine::plan_tile_grid(kWidth, kHeight, 16, 12, 4, kScale);
        auto sessions = engine::open_tiled_sessions(test::make_test_model("upscale_nearest_x2"),
                                                    engine::ExecutionProvider::Cpu, model.grid.tile_w,
                                                    model.grid.tile_h);
        if (sessions) model.sessions = std::move(*sessions);
        else ADD_FAILURE() << sessions.error().message;
    } else {
        model.tile_side = 16;
        model.grid = engine::plan_tile_grid(kWidth, kHeight, 16, 16, 4, kScale);
        auto sessions = engine::open_recurrent_session(test::make_test_model("recurrent_current_x2"),
                                                       engine::ExecutionProvider::Cpu);
        if (sessions) model.sessions = std::move(*sessions);
        else ADD_FAILURE() << sessions.error().message;
    }
    (void)GetCapturedStderr();
    return model;
}

ExportRun export_of() {
    ExportRun run;
    run.source_input = media::SourceInput{0, "mov,mp4,m4a,3gp,3g2,mj2", ""};
    run.width = kWidth;
    run.height = kHeight;
    run.out_width = kWidth * kScale;
    run.out_height = kHeight * kScale;
    run.encoder.frame_width = run.encoder.output_width = run.out_width;
    run.encoder.frame_height = run.encoder.output_height = run.out_height;
    run.encoder.frame_rate = "10";
    run.encoder.audio = "none";
    run.expected_source_frames = 6;
    return run;
}

TEST(ExportCancel, StopsBetweenTilesAndLeavesNothing) {
    test::TempDir dir{"qrv-export-cancel"};
    auto source = media::SourceFile::open(test::make_clip({.width = 64, .height = 48, .frames = 6}));
    ASSERT_TRUE(source);
    struct Case {
        const char* name;
        ModelKind kind;
        // Cancels after this many tiles in all (the tile hook), or 0 for none.
        std::uint64_t cancel_after_tiles;
        // Cancels when this many frames were written (the frame observer), or 0 for none.
        std::uint64_t cancel_after_frames;
    };
    const Case cases[] = {
        {"tiled, cancel inside the second frame", ModelKind::Overlapped, 5, 0},
        {"recurrent, cancel inside the second frame", ModelKind::Recurrent, 2, 0},
        {"tiled, cancel from the frame observer", ModelKind::Overlapped, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainModel model = open_main_model(c.kind);
        ASSERT_EQ(model.sessions.size(), 1u);
        const std::uint64_t tiles_per_frame = model.grid.cols * model.grid.rows;
        ASSERT_GE(tiles_per_frame, 12u);
        const fs::path output = dir / "cancelled.mp4";
        ExportRun run = export_of();
        // One tile worker: the hook's count is exact. The hook runs on it, the observer on the loop.
        const std::uint64_t cancel_at = c.cancel_after_tiles == 0 ? 0 : tiles_per_frame + c.cancel_after_tiles;
        std::atomic<std::uint64_t> tiles{0};
        run.on_tile = [&, flag = run.cancel] {
            if (++tiles == cancel_at) flag.cancel();
        };
        run.on_frame = [&, flag = run.cancel](std::uint64_t written, double) {
            if (written == c.cancel_after_frames) flag.cancel();
        };
        auto part = PartFile::claim(output, std::nullopt);
        ASSERT_TRUE(part) << part.error().message;
        ExportCounts counts;
        auto done = run_export(run, *source, *part, model, ExtraSteps{}, counts);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, ErrorCode::Cancelled);
        EXPECT_EQ(done.error().message, "Cancelled");
        EXPECT_EQ(tiles.load(), model.sessions[0].runs);
        if (cancel_at != 0) {
            // The second frame stopped after the tile that saw the cancel; no frame reached the file.
            EXPECT_EQ(tiles.load(), cancel_at);
            EXPECT_EQ(counts.frames_written, 0u);
        } else {
            // The observer sees frame 1 once the second frame went through the model; the third never starts.
            EXPECT_LE(tiles.load(), 2 * tiles_per_frame);
            EXPECT_EQ(counts.frames_written, 1u);
        }
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(fs::path(output.string() + ".part")));
    }
}

}  // namespace
}  // namespace qrv::jobs

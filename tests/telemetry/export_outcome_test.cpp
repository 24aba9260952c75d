/*
 * Checks which event the end of an export or preview sends and which numbers it carries, using the
 * real process-wide handle. No worker runs, so messages stay in the channel until drain takes them
 * out. outcome empties the channel, files one result through track_export_outcome and returns the
 * last event, which makes each check independent of what ran before. As the handle is shared by
 * the whole program, a test here must not count on an untouched channel.
 */
#include <gtest/gtest.h>

#include "telemetry/handle.h"
#include "telemetry/telemetry.h"
#include "temp_dir.h"

namespace qrv::telemetry {
namespace {

// The process-wide handle, published once for this test program; the test reads its channel.
Telemetry& global_handle() {
    // Deliberately never deleted: the handle published below lives as long as the program, and its
    // directory must not go before it.
    static test::TempDir* dir = new test::TempDir("qrv-telemetry-global");
    if (telemetry() == nullptr) {
        WorkerOptions o;
        o.start_worker = false;
        EXPECT_TRUE(init_telemetry_with(dir->path(), "1.0.0", true, TelemetryConfig{}, o));
    }
    // Repeated on each call, so that the model named in kProps is a known one whatever another
    // test has set.
    telemetry()->set_installed_models({"realesr-x4"});
    return *telemetry();
}

std::vector<Event> drain() {
    std::vector<Event> out;
    // Other kinds of message are taken out and dropped as well, so the channel is empty
    // afterwards.
    while (auto msg = global_handle().shared()->tx->try_recv())
        if (msg->kind == TelemetryMsg::Kind::Event) out.push_back(*msg->event);
    return out;
}

Event outcome(const std::optional<Error>& error, bool preview, double elapsed, const Json& props,
              std::uint64_t done, std::uint64_t total) {
    drain();
    JobTelemetry record;
    record.props = props;
    record.frames_done = done;
    record.frames_total = total;
    {
        // The record is handed over with its mutex already held, and the lock is released before
        // the events are read.
        std::lock_guard lock(record.mutex);
        const Result<std::string> result =
            error ? Result<std::string>(*error) : Result<std::string>(std::string("out.mp4"));
        track_export_outcome(result, preview, elapsed, record);
    }
    auto events = drain();
    EXPECT_FALSE(events.empty());
    return events.empty() ? Event{} : events.back();
}

// These are raw numbers; the events carry labels made from them, such as 2160 as "4k", 540 as "sd"
// and a duration of 10 as "10-30s".
const Json kProps = {{"scale", 4}, {"out_class", 2160}, {"codec", "h264"}, {"interpolation", false},
                     {"face_recovery", false}, {"stabilization", false}, {"model", "realesr-x4"},
                     {"in_class", 540}, {"duration_bucket", 10.0}, {"fps_bucket", 30.0}};

TEST(ExportOutcome, CancelledCountsProgress) {
    // 250 of 1000 frames make 25 per cent.
    Event e = outcome(cancelled_error(), false, 5, kProps, 250, 1000);
    EXPECT_EQ(e.name, "export_cancelled");
    EXPECT_EQ(e.props["kind"], "export");
    EXPECT_EQ(e.props["progress_pct"], 25);
    EXPECT_FALSE(e.props.contains("out_class"));
}

TEST(ExportOutcome, FailedPreviewAndExport) {
    Event e = outcome(make_error(ErrorCode::Process, "ffmpeg exited with exit code 1"), true, 5, kProps, 0, 0);
    // The classification filed an exception report first; the outcome event comes last.
    EXPECT_EQ(e.name, "export_failed");
    EXPECT_EQ(e.props["kind"], "preview");
    EXPECT_EQ(e.props["error_code"], "encode");
    EXPECT_EQ(e.props["out_class"], "4k");
    EXPECT_EQ(e.props["model"], "realesr-x4");
}

TEST(ExportOutcome, CompletedExport) {
    // 600 frames in 20 s are 30 frames a second, and 20 s of work for a 10 s video are 2 minutes
    // per minute of video. 600 frames fall into the bucket "300-1800".
    Event e = outcome(std::nullopt, false, 20, kProps, 600, 600);
    EXPECT_EQ(e.name, "export_completed");
    EXPECT_EQ(e.props["fps_achieved"], 30.0);
    EXPECT_EQ(e.props["min_per_video_min"], 2.0);
    EXPECT_EQ(e.props["frames_bucket"], "300-1800");
    EXPECT_EQ(e.props["in_class"], "sd");
    EXPECT_EQ(e.props["duration_bucket"], "10-30s");
    Json no_duration = kProps;
    // Without a duration there is nothing to divide by, so the ratio is left out rather than sent
    // as zero.
    no_duration.erase("duration_bucket");
    EXPECT_FALSE(outcome(std::nullopt, false, 20, no_duration, 600, 600).props.contains("min_per_video_min"));
    // Eight days are 691200 s; the value is capped at 604800 s, which is seven days.
    EXPECT_EQ(outcome(std::nullopt, false, 8 * 86400.0, kProps, 1, 1).props["elapsed_s"], 604800);
}

TEST(ExportOutcome, CompletedPreview) {
    // A preview has a lower cap than an export: two days, 172800 s, are cut to 86400 s, one day.
    Event e = outcome(std::nullopt, true, 2 * 86400.0, kProps, 48, 48);
    EXPECT_EQ(e.name, "preview_rendered");
    EXPECT_EQ(e.props["elapsed_s"], 86400);
    EXPECT_FALSE(e.props.contains("frames_bucket"));
    EXPECT_FALSE(e.props.contains("codec"));
    EXPECT_EQ(e.props["scale"], 4);
}

TEST(ClassifyCommandError, ReportsOnlySomeClasses) {
    // Removes what earlier tests left, so that the count of one below belongs to this call.
    drain();
    EXPECT_EQ(classify_command_error("probe_video", "ffprobe failed"), "decode");
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].props["command"], "probe_video");
    EXPECT_EQ(classify_command_error("run_upscale", "Cancelled"), "cancelled");
    EXPECT_TRUE(drain().empty());
}

TEST(InitTelemetry, SecondCallChangesNothing) {
    Telemetry& first = global_handle();
    // Each argument differs from the first call's, and the call must be refused without replacing
    // the published handle.
    EXPECT_FALSE(init_telemetry_with("/nonexistent-qrv", "2.0", false, TelemetryConfig{}, WorkerOptions{}));
    EXPECT_EQ(telemetry(), &first);
}

}  // namespace
}  // namespace qrv::telemetry

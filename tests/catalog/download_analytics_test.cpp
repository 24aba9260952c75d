// Downloads report to analytics through the real handle, delivered to a loopback ingestion host.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "bounded_wait.h"
#include "catalog/catalog_fetch.h"
#include "catalog/model_manager.h"
#include "catalog/model_resolution.h"
#include "storage_host.h"
#include "telemetry/telemetry.h"
#include "temp_dir.h"

namespace qrv::catalog {
namespace {
using qrv::test::TempDir;
using qrv::test::write_text;

// Collects the events posted to it so that a test can wait for one. Requests are handled away from
// the test's thread, so mutex_ guards events_ on both sides. The handler keeps a pointer to this
// object, which therefore has to stay where it was built.
class Ingestion {
public:
    Ingestion() {
        server_.server().Post("/batch/", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // A body that does not parse adds no events but still gets the normal reply.
            if (auto body = parse_json(req.body)) {
                for (const auto& item : (*body)["batch"]) events_.push_back(item);
            }
            res.set_content("{}", "application/json");
        });
        server_.start();
    }
    std::string url() const { return server_.url("/batch/"); }
    // The first delivered event of that name and source (waits while the worker sends; null once
    // the wait gave up, the failure naming the event).
    Json wait_for(const std::string& name, const std::string& source) {
        Json found;
        const auto delivered = qrv::test::wait_until(
            [&] {
                // The lock is taken afresh for each attempt and released between attempts; holding
                // it for the whole wait would keep the handler from adding the awaited event.
                std::lock_guard lock(mutex_);
                for (const auto& e : events_) {
                    // The name alone does not tell whether the job or the manager sent an event,
                    // so the source has to match too.
                    if (e.value("event", "") == name && e["properties"].value("source", "") == source) {
                        found = e;
                        return true;
                    }
                }
                return false;
            },
            "the ingestion host received " + name + " from the " + source);
        EXPECT_TRUE(delivered);
        return found;
    }

private:
    qrv::test::LoopbackServer server_;
    std::mutex mutex_;
    std::vector<Json> events_;
};

TEST(DownloadAnalytics, JobAndManagerReportStartCompletionAndFailure) {
    Ingestion ingestion;
    TempDir data;
    telemetry::WorkerOptions options;
    // Waits of 20 ms let the worker send soon after each event, well within the time the test
    // polls for it.
    options.recv_wait = std::chrono::milliseconds(20);
    options.min_interval = std::chrono::milliseconds(20);
    options.first_backoff = std::chrono::milliseconds(20);
    // Fills in the app version only, so the test does not depend on the properties of the machine
    // it runs on.
    options.system_props = [](const std::string& version) {
        telemetry::SystemProps props;
        props.app_version = version;
        return props;
    };
    // This has to come before the downloads: they are given no telemetry argument and report
    // through the handle set up here.
    ASSERT_TRUE(telemetry::init_telemetry_with(data.path(), "0.1.0", true,
                                               telemetry::TelemetryConfig{ingestion.url(), "test-key", std::nullopt},
                                               options));

    test::StorageHost host;
    CatalogModel good = host.model("anime", "Anime", {{"2", "two"}});
    CatalogModel bad = host.model("broken", "Broken", {{"2", "two"}});
    // The catalogue entry was made for "two", so the changed body arrives normally and then fails
    // its digest check.
    host.put("/files/broken/2", "tampered");
    TempDir dir;
    // The calls below name the models by id only, so both entries must already be in models.json.
    write_text(models_json_path(dir.path()), serialize_manifest_pretty(Manifest{1, {good, bad}}));

    NullEventSink events;
    ASSERT_TRUE(download_model_job(events, dir.path(), dir / "models", "anime", 2, CancelFlag{}, [](auto...) {}));
    // The line above has installed "anime", so it is "broken" that makes this call fail.
    ASSERT_FALSE(models_apply_work(events, dir.path(), dir / "models", {"anime", "broken"}));

    const Json started = ingestion.wait_for("model_download_started", "job");
    ASSERT_FALSE(started.is_null());
    EXPECT_TRUE(started["properties"].contains("size_bucket"));
    const Json completed = ingestion.wait_for("model_download_completed", "job");
    ASSERT_FALSE(completed.is_null());
    EXPECT_TRUE(completed["properties"].contains("duration_s"));
    const Json failed = ingestion.wait_for("model_download_failed", "manager");
    ASSERT_FALSE(failed.is_null());
    EXPECT_TRUE(failed["properties"].contains("model"));  // the schema maps unknown ids to a label
    // A digest mismatch has no code of its own here and is reported as "other".
    EXPECT_EQ(failed["properties"]["error_code"], "other");
    // Stops the worker while the ingestion host still exists, since both the host and the data
    // folder go away when the test returns.
    if (auto* handle = telemetry::telemetry()) handle->shutdown();
}

}  // namespace
}  // namespace qrv::catalog

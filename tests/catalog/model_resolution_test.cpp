/*
 * Checks how a model id and a requested scale become a file on disk, and how a missing model is
 * downloaded first. resolve_model reads the stored catalogue, picks a scale key and accepts only a
 * file under its digest-based name. download_model_job returns that answer at once when it exists;
 * otherwise it takes the shared lock, downloads, announces the change and resolves again.
 * Resolution tests use records from with_keys and write the files themselves, while the download
 * tests take records and bodies from a StorageHost.
 */
#include "catalog/model_resolution.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "catalog/catalog_fetch.h"
#include "catalog/model_files.h"
#include "storage_host.h"
#include "temp_dir.h"

namespace qrv::catalog {
namespace {
namespace fs = std::filesystem;
using qrv::test::TempDir;
using qrv::test::write_text;

void store_catalog(const fs::path& app_data, std::vector<CatalogModel> models) {
    write_text(models_json_path(app_data), serialize_manifest_pretty(Manifest{1, std::move(models)}));
}

CatalogModel with_keys(const std::string& id, std::vector<std::string> keys) {
    CatalogModel m;
    m.id = id;
    m.name = id;
    // Each file's content is its own key, so the digest is simply that of the key text. install
    // below writes the same text.
    for (const auto& key : keys) m.files[key] = FileRef{"https://h/" + key, sha256_hex(key), 1};
    return m;
}

// Puts the verified file of every key on disk.
void install(const fs::path& models, const CatalogModel& m) {
    for (const auto& [key, file] : m.files) write_text(model_file_path(models, m.id, key, file.sha256), key);
}

struct EventLog final : EventSink {
    std::vector<std::pair<std::string, Json>> events;
    void emit(std::string_view event, const Json& payload) override { events.emplace_back(event, payload); }
};

TEST(NumericScaleKeys, TextOrderWithBadKeysLeftOut) {
    CatalogModel m = with_keys("a", {"10", "2", "+4", "", "x", "99999999999999999999", "02"});
    // Keys come in text order: "", "+4", "02", "10", "2", then the long number and "x". The empty,
    // non-numeric and overflowing ones drop out, which leaves 4, 2, 10, 2. Equal numbers are not
    // merged.
    EXPECT_EQ(numeric_scale_keys(m), (std::vector<std::uint64_t>{4, 2, 10, 2}));
}

TEST(ResolveModel, ChoosesTheScaleFile) {
    struct Case {
        std::vector<std::string> keys;
        std::uint64_t requested;
        std::uint64_t scale;
        std::string key_used;
    };
    // The choice is the smallest scale that is at least the requested one, or the largest when
    // none reaches it: with 2 and 4, a request for 3 gives 4, and 8 also gives 4. Scales compare
    // as numbers, so 3 picks 2 or 10 by value and lands on 10.
    const Case cases[] = {
        {{"2", "4"}, 1, 2, "2"},  {{"2", "4"}, 3, 4, "4"}, {{"2", "4"}, 8, 4, "4"},
        {{"10", "2"}, 3, 10, "10"}, {{"02"}, 2, 2, "02"}, {{"02"}, 1, 2, "02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_used + " for " + std::to_string(c.requested));
        TempDir dir;
        CatalogModel m = with_keys("anime", c.keys);
        m.arch = "esrgan";
        m.tile = {288, 256};
        store_catalog(dir.path(), {m});
        install(dir / "models", m);
        auto resolved = resolve_model(dir.path(), dir / "models", "anime", c.requested);
        ASSERT_TRUE(resolved) << resolved.error().message;
        EXPECT_EQ(resolved->scale, c.scale);
        // The path is built from the key as written, so "02" must lead to 02x and not 2x, although
        // the scale is 2.
        EXPECT_EQ(resolved->path, model_file_path(dir / "models", "anime", c.key_used, m.files[c.key_used].sha256));
        EXPECT_EQ(resolved->arch, "esrgan");
        EXPECT_EQ(resolved->tile, 256u);
    }
}

TEST(ResolveModel, NeedsOnlyTheChosenVerifiedFile) {
    TempDir dir;
    const fs::path models = dir / "models";
    CatalogModel partly = with_keys("partly", {"2", "4"});
    CatalogModel nofiles = with_keys("nofiles", {});
    CatalogModel shortsha = with_keys("shortsha", {"2"});
    // Too short to form a hashed name, so model_file_path yields plain 2x.onnx for this record.
    shortsha.files["2"].sha256 = "abc";
    store_catalog(dir.path(), {partly, nofiles, shortsha});
    write_text(model_file_path(models, "partly", "2", partly.files["2"].sha256), "2");
    // Short-named files nothing verified: never used.
    write_text(models / "nofiles" / "2x.onnx", "unverified");
    // Exactly the path that the short digest leads to. The file exists there, yet it must be
    // refused because no digest vouches for it.
    write_text(models / "shortsha" / "2x.onnx", "unverified");

    auto ok = resolve_model(dir.path(), models, "partly", 2);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->scale, 2u);
    struct Case {
        std::string id;
        std::uint64_t scale;
        std::string error;
    };
    // For "partly", scale 3 selects key 4, whose file is absent. The installed 2x file is not used
    // as a substitute.
    const Case cases[] = {
        {"partly", 3, std::string(kModelNotInstalled)},
        {"nofiles", 2, std::string(kModelNotInstalled)},
        {"shortsha", 2, std::string(kModelNotInstalled)},
        {"nosuch", 2, "unknown model 'nosuch'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = resolve_model(dir.path(), models, c.id, c.scale);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    // Pins the length of the message, so an edit that changes its length fails here even though
    // the cases above use the constant itself.
    EXPECT_EQ(kModelNotInstalled.size(), 49u);
}

TEST(DownloadModelJob, DownloadsMissingModelWithStageTexts) {
    test::StorageHost host;
    // Ten bytes more than 1 MiB, so that progress can be seen short of the end: 1048576 of 1048586
    // bytes is 99 percent when rounded down.
    const std::string big((1 << 20) + 10, 'b');
    CatalogModel m = host.model("anime", "Anime", {{"02", big}});
    TempDir dir;
    store_catalog(dir.path(), {m});
    std::vector<std::string> stages;
    EventLog events;
    auto resolved = download_model_job(events, dir.path(), dir / "models", "anime", 2, CancelFlag{},
                                       [&](const std::string& stage) { stages.push_back(stage); });
    ASSERT_TRUE(resolved) << resolved.error().message;
    // The leading-zero key resolves to the very file its download wrote.
    EXPECT_EQ(resolved->path, model_file_path(dir / "models", "anime", "02", m.files["02"].sha256));
    // The first stage has an empty percent field, which marks the time before any progress is
    // known. Numbered stages follow, and the list must match exactly, with no repeats.
    EXPECT_EQ(stages, (std::vector<std::string>{"download::Anime", "download:0:Anime", "download:99:Anime",
                                                "download:100:Anime"}));
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].first, "models-changed");
    EXPECT_TRUE(events.events[0].second.is_null());

    // Installed now: resolves at once, no request, no event.
    const int before = host.requests();
    auto again = download_model_job(events, dir.path(), dir / "models", "anime", 2, CancelFlag{}, [](auto...) {});
    ASSERT_TRUE(again);
    EXPECT_EQ(host.requests(), before);
    EXPECT_EQ(events.events.size(), 1u);
}

TEST(DownloadModelJob, ErrorsPassThrough) {
    test::StorageHost host;
    CatalogModel broken = host.model("broken", "Broken", {{"2", "two"}});
    // The record already holds the digest of "two", so the new body makes the download fail its
    // check.
    host.put("/files/broken/2", "tampered");
    CatalogModel empty = host.model("empty", "Empty", {});
    TempDir dir;
    store_catalog(dir.path(), {broken, empty});
    struct Case {
        std::string id;
        std::string error;
        bool changed_event;
    };
    const Case cases[] = {
        {"nosuch", "unknown model 'nosuch'", false},
        {"broken", "checksum mismatch for Broken (2x)", false},
        {"empty", std::string(kModelNotInstalled), true},  // nothing to fetch: resolves no better
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EventLog events;
        auto r = download_model_job(events, dir.path(), dir / "models", c.id, 2, CancelFlag{}, [](auto...) {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        // The event follows a download step that ended without error, not a successful resolve.
        // The model with no files therefore sends it and still returns an error.
        EXPECT_EQ(events.events.size(), c.changed_event ? 1u : 0u);
    }
}

TEST(DownloadModelJob, LockHeldElsewhereAndCancelGivesCancelled) {
    test::StorageHost host;
    CatalogModel m = host.model("anime", "Anime", {{"2", "two"}});
    TempDir dir;
    store_catalog(dir.path(), {m});
    CancelFlag cancel;
    // Held by this thread for the whole wait, so the job can end only by noticing the cancel flag.
    std::unique_lock held(model_download_lock());
    auto job = std::async(std::launch::async, [&] {
        EventLog events;
        return download_model_job(events, dir.path(), dir / "models", "anime", 2, cancel, [](auto...) {});
    });
    // Still waiting for the lock: nothing has been requested.
    EXPECT_EQ(job.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The job has to watch the flag while it waits for the lock. A plain blocking lock would leave
    // get() below stuck, as the lock is released only afterwards.
    cancel.cancel();
    auto result = job.get();  // ends while the lock is still held elsewhere
    held.unlock();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cancelled");
    EXPECT_EQ(host.requests(), 0);
}

}  // namespace
}  // namespace qrv::catalog

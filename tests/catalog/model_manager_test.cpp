/*
 * Runs the install and uninstall work against a loopback host and a temporary data folder.
 * models_apply_work looks the wanted ids up in the stored manifest, handles them in order, reports
 * progress through the event sink, and removes the unselected models only once the wanted ones
 * have succeeded. Shelf prepares the manifest and three tiny models, and EventLog keeps what was
 * emitted. Request counts are compared along with files and events, so a needless download fails a
 * test too. The remaining tests cover free space, the catalogue reply and waiting for the shared
 * download lock.
 */
#include "catalog/model_manager.h"

#include <gtest/gtest.h>

#include <future>

#include "catalog/catalog_fetch.h"
#include "catalog/model_files.h"
#include "catalog/model_resolution.h"
#include "settings/prefs.h"
#include "storage_host.h"
#include "temp_dir.h"

namespace qrv::catalog {
namespace {
namespace fs = std::filesystem;
using qrv::test::read_text;
using qrv::test::TempDir;
using qrv::test::write_text;

struct EventLog final : EventSink {
    std::vector<std::pair<std::string, Json>> events;
    void emit(std::string_view event, const Json& payload) override { events.emplace_back(event, payload); }
    // Gives one model's events as compact JSON in the order they were sent, so tests can compare
    // exact text. The check on the event name runs here, so it applies only in tests that call
    // this method.
    std::vector<std::string> progress_of(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events) {
            EXPECT_EQ(name, "models-progress");
            if (payload["id"] == id) out.push_back(to_compact_json(payload));
        }
        return out;
    }
};

// Member order matters: host must exist before a, b and c, whose initialisers store their files on
// it, and dir must exist before models. The bodies are tiny so that byte totals are easy to
// follow: b has 3 + 4 = 7 bytes.
struct Shelf {
    test::StorageHost host;
    TempDir dir;
    fs::path models = dir / "models";
    CatalogModel a = host.model("a", "A", {{"2", "aa"}});
    CatalogModel b = host.model("b", "B", {{"2", "bbb"}, {"4", "bbbb"}});
    CatalogModel c = host.model("c", "C", {{"2", "c"}});

    Shelf() {
        write_text(models_json_path(dir.path()), serialize_manifest_pretty(Manifest{1, {a, b, c}}));
    }
    fs::path file(const CatalogModel& m, const std::string& key) const {
        return model_file_path(models, m.id, key, m.files.at(key).sha256);
    }
};

TEST(ModelsApply, InstallsSelectionAndUninstallsTheRest) {
    Shelf s;
    write_text(s.file(s.a, "2"), "aa");  // a is installed already
    write_text(s.file(s.c, "2"), "c");
    // A leftover part file has a name the program recognises as its own, so it must not keep the
    // folder of c alive.
    write_text(s.models / "c" / "2x-ffffffffffff.onnx.part", "left by a failed download");
    const int before = s.host.requests();
    EventLog events;
    ASSERT_TRUE(models_apply_work(events, s.dir.path(), s.models, {"a", "b"}));

    EXPECT_EQ(s.host.requests(), before + 2);  // only b's two files
    EXPECT_EQ(s.host.requests_for("/files/a/2"), 0);
    // An installed model sends no request but still reports a start, its full size and a final
    // done, so a listener sees the same shape as for a download.
    EXPECT_EQ(events.progress_of("a"),
              (std::vector<std::string>{R"({"id":"a","received":0,"total":2,"done":false,"error":null})",
                                        R"({"id":"a","received":2,"total":2,"done":false,"error":null})",
                                        R"({"id":"a","received":2,"total":2,"done":true,"error":null})"}));
    EXPECT_EQ(events.progress_of("b").back(), R"({"id":"b","received":7,"total":7,"done":true,"error":null})");
    EXPECT_EQ(read_text(s.file(s.b, "4")), "bbbb");
    EXPECT_FALSE(fs::exists(s.models / "c"));  // only our files were in it, so the folder went too
    EXPECT_TRUE(fs::exists(s.file(s.a, "2")));
}

TEST(ModelsApply, UninstallKeepsForeignFilesAndFolders) {
    Shelf s;
    write_text(s.file(s.c, "2"), "c");
    write_text(s.models / "c" / "2x.onnx", "legacy");
    write_text(s.models / "c" / "notes.txt", "mine, not the program's");
    // The name matches one of the program's own, but it lies one level down. Uninstalling does not
    // descend into subfolders.
    write_text(s.models / "c" / "sub" / "2x.onnx", "inside a folder");
    EventLog events;
    ASSERT_TRUE(models_apply_work(events, s.dir.path(), s.models, {}));
    // Removals send no progress events; with nothing selected, the log stays empty.
    EXPECT_TRUE(events.events.empty());
    EXPECT_FALSE(fs::exists(s.file(s.c, "2")));
    EXPECT_FALSE(fs::exists(s.models / "c" / "2x.onnx"));
    EXPECT_EQ(read_text(s.models / "c" / "notes.txt"), "mine, not the program's");
    EXPECT_EQ(read_text(s.models / "c" / "sub" / "2x.onnx"), "inside a folder");
}

TEST(ModelsApply, UnknownIdStopsBeforeLaterDownloadsAndRemovals) {
    Shelf s;
    write_text(s.file(s.c, "2"), "c");
    EventLog events;
    // Ids are handled in order, so a is downloaded and kept before nosuch ends the run. b comes
    // later and is not requested, and the removal of c is not reached.
    auto result = models_apply_work(events, s.dir.path(), s.models, {"a", "nosuch", "b"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "unknown model nosuch");
    EXPECT_TRUE(fs::exists(s.file(s.a, "2")));
    EXPECT_EQ(s.host.requests_for("/files/b/2"), 0);
    EXPECT_TRUE(fs::exists(s.file(s.c, "2")));  // nothing removed
}

TEST(ModelsApply, FailedDownloadStopsWithItsText) {
    Shelf s;
    // Replaces the served body after the manifest was written, so the record still has the digest
    // and size of "aa". That is why the last event below shows 8 bytes received of a total of 2.
    s.host.put("/files/a/2", "tampered");
    EventLog events;
    auto result = models_apply_work(events, s.dir.path(), s.models, {"a", "b"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "checksum mismatch for A (2x)");
    EXPECT_EQ(s.host.requests_for("/files/b/2"), 0);
    EXPECT_EQ(events.progress_of("a").back(),
              R"j({"id":"a","received":8,"total":2,"done":true,"error":"checksum mismatch for A (2x)"})j");
    // The part file must be gone after a checksum failure. The folder itself has to remain, as
    // directory_iterator throws if it is missing.
    for (const auto& entry : fs::directory_iterator(s.models / "a")) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
}

TEST(ModelsApply, RepeatedIdOnlyReportsTheSecondTime) {
    Shelf s;
    EventLog events;
    ASSERT_TRUE(models_apply_work(events, s.dir.path(), s.models, {"a", "a"}));
    EXPECT_EQ(s.host.requests_for("/files/a/2"), 1);
    // The second pass finds the file on disk and sends its three events again without a second
    // request.
    EXPECT_EQ(events.progress_of("a").size(), 3u + 3u);
}

TEST(ModelsSpace, CreatesTheFolderAndAnswersFreeBytes) {
    TempDir dir;
    // Two missing levels, so the call has to create parent folders as well.
    const fs::path models = dir / "not" / "yet";
    auto space = models_space_in(models);
    ASSERT_TRUE(space) << space.error().message;
    EXPECT_TRUE(fs::is_directory(models));
    auto reply = respond_models_space(space);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->contains("available_bytes"));
    EXPECT_EQ(reply->size(), 1u);

    // A plain file stands where a parent folder is needed, so the folder cannot be created and the
    // call must return an error.
    write_text(dir / "file", "x");
    EXPECT_FALSE(models_space_in(dir / "file" / "below"));
}

TEST(RemoveModelFolder, ErrorNamesTheFolder) {
    TempDir dir;
    // Removing a folder that does not exist is an error here, not a silent success.
    auto result = remove_model_folder(dir / "absent");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "removing " + (dir / "absent").string());
}

}  // namespace
}  // namespace qrv::catalog

namespace qrv::catalog {
namespace {

TEST(RespondModelsCatalog, DeadTaskGivesEmptyListWithReason) {
    // An empty optional means the task gave no result. The reply keeps its usual two fields, so
    // the receiver can parse it like any other.
    EXPECT_EQ(respond_models_catalog(std::nullopt), R"({"models":[],"fetch_error":"catalogue task failed"})");
    CatalogModel m;
    m.id = "a";
    const std::string reply = respond_models_catalog(CatalogResult{{m}, std::nullopt});
    // Only the start and end are compared, which leaves the fields between them free to change.
    EXPECT_TRUE(reply.starts_with(R"({"models":[{"id":"a",)"));
    EXPECT_TRUE(reply.ends_with(R"("installed":false}],"fetch_error":null})"));
}

TEST(ModelsCatalog, ReadsSettingsFromTheDataFolder) {
    test::StorageHost host;
    host.put("/models/manifest.json", R"({"version":1,"models":[{"id":"fetched"}]})");
    TempDir dir;
    // models_catalog takes no arguments, so the data folder has to reach it through the
    // environment.
    qrv::test::ScopedEnv data("QRV_APP_DATA", dir.path().c_str());
    write_text(dir / "prefs.json", R"({"manifest_url":")" + host.url("/models/manifest.json") + R"(","models_dir":""})");
    // Never let the test reach the shipped https address.
    ASSERT_EQ(settings::load_prefs(dir.path()).manifest_url, host.url("/models/manifest.json"));
    const CatalogResult result = models_catalog();
    ASSERT_FALSE(result.fetch_error) << *result.fetch_error;
    ASSERT_EQ(result.models.size(), 1u);
    EXPECT_EQ(result.models[0].id, "fetched");
}

}  // namespace
}  // namespace qrv::catalog

namespace qrv::catalog {
namespace {

TEST(ModelsApply, WaitsForADownloadRunningElsewhere) {
    test::StorageHost host;
    CatalogModel a = host.model("a", "A", {{"2", "aa"}});
    TempDir dir;
    write_text(models_json_path(dir.path()), serialize_manifest_pretty(Manifest{1, {a}}));
    // This thread takes the lock before the worker starts, so the worker cannot slip in a download
    // first.
    std::unique_lock held(model_download_lock());
    auto apply = std::async(std::launch::async, [&] {
        EventLog events;
        return models_apply_work(events, dir.path(), dir / "models", {"a"});
    });
    EXPECT_EQ(apply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(host.requests(), 0);
    // Must come before get(), or this thread would wait for a worker that is itself waiting for
    // the lock.
    held.unlock();
    EXPECT_TRUE(apply.get());
    EXPECT_EQ(host.requests(), 1);
}

}  // namespace
}  // namespace qrv::catalog

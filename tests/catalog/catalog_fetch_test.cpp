/*
 * Runs models_catalog_work and load_catalog against a loopback host and a fresh temporary folder,
 * and checks the returned list, the error text and what ends up in models.json. The fetch tests
 * serve a manifest under a path, pass its URL with a data folder and a models folder, then compare
 * the result with the disk. A list stored beforehand shows whether a fetch replaced the file or
 * fell back to it. The last test uses no network and gives load_catalog a missing file and damaged
 * ones.
 */
#include "catalog/catalog_fetch.h"

#include <gtest/gtest.h>

#include "catalog/model_files.h"
#include "storage_host.h"
#include "temp_dir.h"

namespace qrv::catalog {
namespace {
namespace fs = std::filesystem;
using qrv::test::read_text;
using qrv::test::TempDir;
using qrv::test::write_text;

// None of the served manifests uses this id, so a result that holds it can only have come from
// disk.
constexpr std::string_view kStored =
    R"({"version":1,"models":[{"id":"stored","name":"Stored"}]})";

TEST(FetchCatalog, FailuresKeepModelsJsonAndFallBackToStoredList) {
    test::StorageHost host;
    host.put("/bad-id.json", R"({"version":1,"models":[{"id":"ok"},{"id":"Ultra"}]})");
    host.put("/bad-key.json", R"({"version":1,"models":[{"id":"anime","files":{"4x":{"url":"u","sha256":"s","bytes":1}}}]})");
    // An entry without an id still parses and gets an empty one, so it is the id rule that refuses
    // it and the expected message ends right after the colon.
    host.put("/empty-id.json", R"({"version":1,"models":[{}]})");
    host.put("/page.json", "<!doctype html><p>hello</p>");
    host.put("/gone.json", "gone", 410);
    struct Case {
        std::string name;
        std::string url;
        std::string error;  // exact, or a prefix when it ends with '*'
    };
    const Case cases[] = {
        {"invalid id", host.url("/bad-id.json"), "manifest has an invalid model id: Ultra"},
        {"invalid key", host.url("/bad-key.json"), "manifest model anime has an invalid scale key: 4x"},
        {"empty id", host.url("/empty-id.json"), "manifest has an invalid model id: "},
        {"web page", host.url("/page.json"), "manifest is not valid JSON"},
        {"status", host.url("/gone.json"), "HTTP status client error (410 Gone) for url (" + host.url("/gone.json") + ")"},
        {"not found", host.url("/none.json"), "HTTP status client error (404 Not Found)*"},
        {"refused", "http://127.0.0.1:" + std::to_string(qrv::test::unused_loopback_port()) + "/m.json",
         "error sending request: connection refused*"},
        {"empty url", "", "invalid URL"},
        {"plain http elsewhere", "http://example.com/models/manifest.json", "refused non-https URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "models.json", kStored);
        // All cases share the host, so its counter is compared with the value from just before the
        // call.
        const int before = host.requests();
        const CatalogResult result = models_catalog_work(c.url, dir.path(), dir / "models");
        ASSERT_TRUE(result.fetch_error);
        if (c.error.ends_with('*')) {
            // The star is cut off before the comparison, so "connection refused*" accepts any text
            // that goes on after "connection refused".
            EXPECT_TRUE(result.fetch_error->starts_with(c.error.substr(0, c.error.size() - 1))) << *result.fetch_error;
        } else {
            EXPECT_EQ(*result.fetch_error, c.error);
        }
        ASSERT_EQ(result.models.size(), 1u);
        EXPECT_EQ(result.models[0].id, "stored");
        EXPECT_EQ(read_text(dir / "models.json"), kStored);
        if (c.name == "plain http elsewhere" || c.name == "empty url") {
            EXPECT_EQ(host.requests(), before);
        }
    }
}

// With no reachable host and no stored file the list is empty, the error is still reported, and
// the failed fetch must not create models.json.
TEST(FetchCatalog, FirstStartWithoutNetworkListsNothing) {
    TempDir dir;
    const auto result = models_catalog_work(
        "http://127.0.0.1:" + std::to_string(qrv::test::unused_loopback_port()) + "/m.json", dir.path(), dir / "models");
    EXPECT_TRUE(result.models.empty());
    ASSERT_TRUE(result.fetch_error);
    EXPECT_FALSE(fs::exists(dir / "models.json"));
}

TEST(FetchCatalog, SuccessReplacesModelsJsonAndSetsInstalledFromDisk) {
    test::StorageHost host;
    // Both served flags contradict the disk: false for anime, whose file is planted below, and
    // true for a model that lists no files.
    host.put("/m.json",
             R"({"version":9,"extra":{"a":1},"models":[{"id":"anime","name":"Anime","installed":false,)"
             R"("files":{"2":{"url":"u","sha256":"0a1b2c3d4e5f6789","bytes":3}}},{"id":"nofiles","installed":true}]})");
    TempDir dir;
    write_text(dir / "models.json", kStored);
    // The three bytes match the size in the manifest but not its digest, so the installed flag
    // expected below does not depend on hashing the content.
    write_text(model_file_path(dir / "models", "anime", "2", "0a1b2c3d4e5f6789"), "abc");

    // Nothing here creates the "data" folder beforehand, so the call has to make it before it can
    // store the list.
    const auto result = models_catalog_work(host.url("/m.json"), dir / "data", dir / "models");
    ASSERT_FALSE(result.fetch_error) << *result.fetch_error;
    ASSERT_EQ(result.models.size(), 2u);
    EXPECT_TRUE(result.models[0].installed);
    EXPECT_FALSE(result.models[1].installed);  // no files: never installed, whatever the document says

    const std::string stored = read_text(dir / "data" / "models.json");
    EXPECT_EQ(stored.find("extra"), std::string::npos);
    EXPECT_NE(stored.find("\"version\": 9"), std::string::npos);
    EXPECT_NE(stored.find("\"installed\": false"), std::string::npos);  // written before the disk check
    EXPECT_FALSE(stored.ends_with('\n'));
    const auto loaded = load_catalog(dir / "data", dir / "models");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, "anime");
}

// An empty list is an answer and not a failure: it replaces the stored list, so a later load finds
// nothing instead of "stored".
TEST(FetchCatalog, ZeroModelsIsAccepted) {
    test::StorageHost host;
    host.put("/m.json", R"({"version":1,"models":[]})");
    TempDir dir;
    write_text(dir / "models.json", kStored);
    const auto result = models_catalog_work(host.url("/m.json"), dir.path(), dir / "models");
    EXPECT_FALSE(result.fetch_error);
    EXPECT_TRUE(result.models.empty());
    EXPECT_TRUE(load_catalog(dir.path(), dir / "models").empty());
}

TEST(LoadCatalog, DropsInvalidEntriesSilentlyAndSurvivesBadFiles) {
    TempDir dir;
    EXPECT_TRUE(load_catalog(dir.path(), dir / "models").empty());  // missing
    write_text(dir / "models.json", "{not json");
    EXPECT_TRUE(load_catalog(dir.path(), dir / "models").empty());
    // A fetch refuses the whole manifest over one bad id or key, but a load drops just the entry.
    // Of these four, "Upper" and the one keyed "2x" go, and "a" and "c" stay in their order; the
    // key "02" passes because it is all digits.
    write_text(dir / "models.json",
               R"({"version":1,"models":[{"id":"a"},{"id":"Upper"},{"id":"b","files":{"2x":{"url":"u","sha256":"s","bytes":1}}},)"
               R"({"id":"c","files":{"02":{"url":"u","sha256":"s","bytes":1}}}]})");
    const auto list = load_catalog(dir.path(), dir / "models");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "a");
    EXPECT_EQ(list[1].id, "c");
}

}  // namespace
}  // namespace qrv::catalog

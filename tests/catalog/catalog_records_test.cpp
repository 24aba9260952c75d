/*
 * Pins down the JSON form of the catalogue records in both directions. Tables of texts go through
 * deserialize_manifest, which either yields a whole manifest or fails, and further tests check the
 * defaults it fills in for absent fields. The writers are compared with exact strings, indented
 * for the manifest and compact for results and progress, and the indented text is read back to
 * show that nothing is lost. The id and scale key rules are tested apart, since the parser itself
 * accepts an entry with an invalid id.
 */
#include "catalog/catalog_records.h"

#include <gtest/gtest.h>

namespace qrv::catalog {
namespace {

TEST(DeserializeManifest, AcceptsGoodDocuments) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::size_t model_count;
    };
    // Records may also come as arrays, where position replaces the key: [7, models] is a manifest,
    // and ["u","s",3] is a file's url, sha256 and bytes. The version limit 4294967295 is 2^32 - 1;
    // one more is in the table of rejected texts.
    const Case cases[] = {
        {"empty list", R"({"version":1,"models":[]})", 0},
        {"one empty entry", R"({"version":3,"models":[{}]})", 1},
        {"unknown keys everywhere", R"({"version":1,"x":[1,{"a":null}],"models":[{"id":"a","zz":{"k":1},
            "files":{"2":{"url":"u","sha256":"s","bytes":1,"extra":true}}}]})", 1},
        {"array records", R"([7,[["a","A","d","c",5,[2],[64,32],{"2":["u","s",3]}]]])", 1},
        {"nulls for badge and params", R"({"version":1,"models":[{"id":"a","badge":null,"params":null}]})", 1},
        {"repeated files key: later wins", R"({"version":1,"models":[{"id":"a","files":{
            "2":{"url":"first","sha256":"s","bytes":1},"2":{"url":"second","sha256":"s","bytes":1}}}]})", 1},
        {"trailing white space", "{\"version\":1,\"models\":[]} \n\t", 0},
        {"version at 32-bit limit", R"({"version":4294967295,"models":[]})", 0},
        {"duplicate unknown key", R"({"version":1,"models":[],"x":1,"x":2})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = deserialize_manifest(c.text);
        // Stops here on a failed parse, since the next line reads through the result.
        ASSERT_TRUE(manifest) << manifest.error().message;
        EXPECT_EQ(manifest->models.size(), c.model_count);
    }
}

// One wrong value anywhere fails the whole document; entries that parsed before it are not handed
// back.
TEST(DeserializeManifest, RejectsBadDocumentsWhole) {
    struct Case {
        std::string_view name;
        std::string_view text;
    };
    // Several cases sit one step from an accepted one. Unknown keys and scale keys inside "files"
    // may repeat, but a known field may not; null is fine for badge and params, but not for name
    // or installed. Sizes must be written as plain integers, so 2.0 and 1e3 fail although their
    // values are whole. The model array that is too long has 15 values, one more than the 14 keys
    // the writer puts out.
    const Case cases[] = {
        {"no version", R"({"models":[]})"},
        {"no models", R"({"version":1})"},
        {"fractional size", R"({"version":1,"models":[{"id":"a","size_bytes":2.0}]})"},
        {"negative size", R"({"version":1,"models":[{"id":"a","size_bytes":-1}]})"},
        {"exponent size", R"({"version":1,"models":[{"id":"a","size_bytes":1e3}]})"},
        {"tile of one", R"({"version":1,"models":[{"tile":[288]}]})"},
        {"tile of three", R"({"version":1,"models":[{"tile":[1,2,3]}]})"},
        {"version over 32 bits", R"({"version":4294967296,"models":[]})"},
        {"null name", R"({"version":1,"models":[{"name":null}]})"},
        {"number id", R"({"version":1,"models":[{"id":5}]})"},
        {"bool arch", R"({"version":1,"models":[{"arch":true}]})"},
        {"null installed", R"({"version":1,"models":[{"installed":null}]})"},
        {"duplicate model key", R"({"version":1,"models":[{"id":"a","id":"b"}]})"},
        {"duplicate manifest key", R"({"version":1,"version":2,"models":[]})"},
        {"duplicate file key", R"({"version":1,"models":[{"files":{"2":{"url":"u","url":"v","sha256":"s","bytes":1}}}]})"},
        {"file without bytes", R"({"version":1,"models":[{"files":{"2":{"url":"u","sha256":"s"}}}]})"},
        {"file array of two", R"({"version":1,"models":[{"files":{"2":["u","s"]}}]})"},
        {"model array too long", R"({"version":1,"models":[["a","","","",0,[],[1,1],{},false,null,false,"x",null,false,1]]})"},
        {"manifest array of one", R"([1])"},
        {"manifest array of three", R"([1,[],3])"},
        {"files as list", R"({"version":1,"models":[{"files":[]}]})"},
        {"one bad entry among good", R"({"version":1,"models":[{"id":"a"},{"id":"b","featured":"yes"}]})"},
        {"trailing text", R"({"version":1,"models":[]} x)"},
        {"two documents", R"({"version":1,"models":[]}{})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":1,\"models\":[]}"},
        {"web page", "<html>hello</html>"},
        {"empty", ""},
        {"nesting too deep", std::string_view()},  // filled below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.text);
        if (c.name == "nesting too deep") {
            // The 200 opening brackets are matched by 200 closing ones, so the text is well-formed
            // JSON and its depth is what gets it refused.
            text = R"({"version":1,"models":[{"params":)" + std::string(200, '[') + std::string(200, ']') + "}]}";
        }
        // Only the failure counts here, not its message, so the parser's wording can change
        // without touching this table.
        EXPECT_FALSE(deserialize_manifest(text));
    }
}

// An entry with no keys is the same as a default-built CatalogModel. The values are spelled out as
// well, so a changed default shows up here even though both sides of the comparison would change
// together.
TEST(DeserializeManifest, EmptyEntryTakesEveryDefault) {
    auto manifest = deserialize_manifest(R"({"version":3,"models":[{}]})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, 3u);
    EXPECT_EQ(manifest->models[0], CatalogModel{});
    const CatalogModel& m = manifest->models[0];
    EXPECT_EQ(m.arch, "fgnet");
    EXPECT_EQ(m.scales, (std::vector<std::uint64_t>{1, 2, 4}));
    EXPECT_EQ(m.tile, (std::pair<std::uint64_t, std::uint64_t>{288, 288}));
    // The default id is empty and breaks the id rule, so a caller has to check ids itself after
    // parsing.
    EXPECT_FALSE(is_valid_model_id(m.id));
}

// Array records are read by position, so "a" is the id and "Anime" the name; fields past the end
// of the array keep their defaults, just as absent keys do.
TEST(DeserializeManifest, ShortArrayModelKeepsTrailingDefaults) {
    auto manifest = deserialize_manifest(R"([1,[["a","Anime"]]])");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->models[0].id, "a");
    EXPECT_EQ(manifest->models[0].name, "Anime");
    EXPECT_EQ(manifest->models[0].arch, "fgnet");
}

TEST(SerializeManifestPretty, WritesAllKeysInOrderAndDropsUnknown) {
    // The scale keys arrive as 2, 10, 1 and are written as "1", "10", "2", because they sort as
    // text and not as numbers. The keys in params are sorted too, so "a" comes before "z", while
    // "top" and "odd" are dropped.
    auto manifest = deserialize_manifest(
        R"({"version":2,"top":1,"models":[{"id":"a","files":{"2":{"url":"u2","sha256":"S","bytes":2},)"
        R"("10":{"url":"u10","sha256":"S","bytes":10},"1":{"url":"u1","sha256":"S","bytes":1}},)"
        R"("params":{"z":1,"a":[true]},"installed":true,"odd":5}]})");
    ASSERT_TRUE(manifest);
    // The comparison is exact, so it fixes the layout as well: two spaces per level, each array
    // element on its own line and no newline at the end.
    const std::string expected = R"({
  "version": 2,
  "models": [
    {
      "id": "a",
      "name": "",
      "description": "",
      "cover": "",
      "size_bytes": 0,
      "scales": [
        1,
        2,
        4
      ],
      "tile": [
        288,
        288
      ],
      "files": {
        "1": {
          "url": "u1",
          "sha256": "S",
          "bytes": 1
        },
        "10": {
          "url": "u10",
          "sha256": "S",
          "bytes": 10
        },
        "2": {
          "url": "u2",
          "sha256": "S",
          "bytes": 2
        }
      },
      "featured": false,
      "badge": null,
      "recommended": false,
      "arch": "fgnet",
      "params": {
        "a": [
          true
        ],
        "z": 1
      },
      "installed": true
    }
  ]
})";
    EXPECT_EQ(serialize_manifest_pretty(*manifest), expected);
    // What was written reads back as the same records.
    auto again = deserialize_manifest(expected);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *manifest);
}

TEST(SerializeManifestPretty, EmptyListsAndObjects) {
    CatalogModel m;
    m.id = "a";
    // The default scales are 1, 2 and 4, so they have to be cleared to reach the empty case; files
    // is empty from the start.
    m.scales.clear();
    EXPECT_EQ(serialize_manifest_pretty(Manifest{1, {}}), "{\n  \"version\": 1,\n  \"models\": []\n}");
    const std::string text = serialize_manifest_pretty(Manifest{1, {m}});
    EXPECT_NE(text.find("\"scales\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"files\": {},"), std::string::npos);
}

// The compact writers put out one line without spaces. An absent badge, params or error is written
// as null and its key is kept, so a reader finds the same keys every time.
TEST(CompactForms, CatalogResultAndProgress) {
    CatalogModel m;
    m.id = "a";
    m.badge = "New";
    m.installed = true;
    EXPECT_EQ(serialize_catalog_result(CatalogResult{{m}, std::nullopt}),
              R"({"models":[{"id":"a","name":"","description":"","cover":"","size_bytes":0,"scales":[1,2,4],)"
              R"("tile":[288,288],"files":{},"featured":false,"badge":"New","recommended":false,"arch":"fgnet",)"
              R"("params":null,"installed":true}],"fetch_error":null})");
    EXPECT_EQ(serialize_catalog_result(CatalogResult{{}, "offline"}), R"({"models":[],"fetch_error":"offline"})");
    EXPECT_EQ(serialize_model_progress(ModelProgress{"a", 5, 10, false, std::nullopt}),
              R"({"id":"a","received":5,"total":10,"done":false,"error":null})");
    EXPECT_EQ(serialize_model_progress(ModelProgress{"a", 5, 10, true, "Cancelled"}),
              R"({"id":"a","received":5,"total":10,"done":true,"error":"Cancelled"})");
}

// An id takes lower-case letters, digits and hyphens, even a leading hyphen, while a scale key
// takes digits only. So "2x" and "-2" are ids but not keys, "02" is both and "+2" is neither.
// Neither may be empty.
TEST(ValidityRules, ModelIdsAndScaleKeys) {
    struct Case {
        std::string_view text;
        bool id_ok;
        bool key_ok;
    };
    const Case cases[] = {
        {"anime-2x", true, false}, {"-lead", true, false}, {"0123", true, true},   {"02", true, true},
        {"", false, false},        {"Anime", false, false}, {"a_b", false, false}, {"a.b", false, false},
        {"a b", false, false},     {"caf\xC3\xA9", false, false}, {"2x", true, false}, {"+2", false, false},
        {"-2", true, false},       {" 2", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_model_id(c.text), c.id_ok);
        EXPECT_EQ(is_valid_scale_key(c.text), c.key_ok);
    }
}

}  // namespace
}  // namespace qrv::catalog

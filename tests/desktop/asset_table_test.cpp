/*
 * Compares the asset table with the files its entries come from, then checks key lookup, the
 * resolving of request paths and the content types. asset_records() lists the entries,
 * asset_bytes() yields the content of one or an error, and source_of() finds the file to hold it
 * against. The byte comparison therefore needs both source folders on disk, at the paths fixed by
 * the QRV_ macros at compile time.
 */
#include "desktop/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../support/temp_dir.h"

namespace qrv::desktop {
namespace {
namespace fs = std::filesystem;

// Where a key's file comes from: web/ first, the generated fonts and pictures second.
fs::path source_of(std::string_view key) {
    // The leading slash is dropped because joining an absolute path would discard the folder on
    // the left: "/js/app.js" becomes "js/app.js" under web/. A key must not be empty, or substr(1)
    // throws.
    const fs::path web = fs::path(QRV_SOURCE_DIR) / "web" / std::string(key.substr(1));
    if (fs::exists(web)) return web;
    return fs::path(QRV_WEB_GEN_DIR) / std::string(key.substr(1));
}

TEST(AssetTable, EveryEntryComesOutByteForByte) {
    // An empty table would let the loop pass without comparing anything.
    ASSERT_FALSE(asset_records().empty());
    for (const AssetRecord& record : asset_records()) {
        SCOPED_TRACE(record.key);
        auto bytes = asset_bytes(record);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
        EXPECT_EQ(*bytes, test::read_text(source_of(record.key)));
    }
}

TEST(AssetTable, KeysAreSortedAndTheReadmeIsLeftOut) {
    const auto records = asset_records();
    // Strictly less also rules out duplicate keys. The string_view makes this a comparison of
    // text, not of pointers.
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_LT(std::string_view(records[i - 1].key), records[i].key);
    // find_asset answers an unknown key with null; the fallback to the page belongs to
    // resolve_asset_path.
    EXPECT_EQ(find_asset("/README.md"), nullptr);
    EXPECT_NE(find_asset("/index.html"), nullptr);
}

TEST(AssetTable, UnknownPathsFallBackToThePage) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index.html"},
        {"/no/such/file.js", "/index.html"},
        {"/index.html?x=1#y", "/index.html"},
    };
    for (const auto& [path, key] : cases) {
        SCOPED_TRACE(path);
        const AssetRecord* record = resolve_asset_path(path);
        // Stops this test before a null record is dereferenced below.
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->key, key);
    }
}

TEST(AssetTable, ContentTypes) {
    // The function is given just the key, so "/unknown" needs no entry in the table; without an
    // extension it gets the generic binary type.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},          {"/css/tokens.css", "text/css"},
        {"/js/app.js", "text/javascript"},     {"/js/lib/libs.mjs", "text/javascript"},
        {"/assets/brand/app-icon.png", "image/png"}, {"/assets/brand/hero-models.jpg", "image/jpeg"},
        {"/assets/brand/hero.mp4", "video/mp4"},     {"/assets/fonts/InterVariable.ttf", "font/ttf"},
        {"/assets/fonts/LICENSE-Inter.txt", "text/plain"}, {"/unknown", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(content_type_for(key), type);
    }
}

TEST(AssetTable, DamagedStreamsAreErrors) {
    // A stream that cannot be decoded comes back as a result without a value, not as an exception.
    EXPECT_FALSE(brotli_decompress("not brotli at all", 17).has_value());
}

}  // namespace
}  // namespace qrv::desktop

/*
 * Finds embedded web files by key and unpacks them on demand. resolve_asset_path turns a request
 * path into candidate keys and tries them with find_asset; asset_bytes then cuts the record's
 * stream out of the blob and decompresses it. Nothing is cached, so each call of asset_bytes
 * decompresses anew.
 */
#include "desktop/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace qrv::desktop {

// Generated (web_assets.cpp).
extern const AssetRecord kAssetRecords[];
extern const std::size_t kAssetRecordCount;
const unsigned char* asset_blob() noexcept;

std::span<const AssetRecord> asset_records() noexcept {
    return {kAssetRecords, kAssetRecordCount};
}

const AssetRecord* find_asset(std::string_view key) noexcept {
    const auto records = asset_records();
    // Binary search, so the table must be in ascending byte order of its keys or existing keys
    // will be missed. The position found may hold the next greater key, hence the equality test
    // after it.
    auto it = std::lower_bound(records.begin(), records.end(), key,
                               [](const AssetRecord& r, std::string_view k) { return std::string_view(r.key) < k; });
    if (it == records.end() || std::string_view(it->key) != key) return nullptr;
    return &*it;
}

const AssetRecord* resolve_asset_path(std::string_view path) noexcept {
    path = path.substr(0, path.find_first_of("?#"));
    std::string key(path);
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    if (const AssetRecord* r = find_asset(key)) return r;
    if (const AssetRecord* r = find_asset(key + ".html")) return r;
    // "/docs/" and "/docs" both lead to "/docs/index.html"; "/" becomes empty here and leads to
    // "/index.html".
    std::string folder = key;
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (const AssetRecord* r = find_asset(folder + "/index.html")) return r;
    return find_asset("/index.html");
}

Result<std::string> brotli_decompress(std::string_view packed, std::size_t expected_size) {
    std::string out(expected_size, '\0');
    // In and out: the buffer's capacity before the call, the number of bytes written after it. A
    // stream that decodes cleanly but comes out shorter than recorded is therefore caught by the
    // size test below.
    std::size_t size = expected_size;
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != expected_size) {
        return make_error(ErrorCode::Parse, "damaged asset stream");
    }
    return out;
}

Result<std::string> asset_bytes(const AssetRecord& record) {
    const auto* data = reinterpret_cast<const char*>(asset_blob()) + record.offset;
    return brotli_decompress(std::string_view(data, record.packed_size), record.plain_size);
}

std::string_view content_type_for(std::string_view key) noexcept {
    // The last dot counts, so "/app.min.js" gives "js". The comparison is case-sensitive: "/A.PNG"
    // ends up as application/octet-stream.
    const std::size_t dot = key.find_last_of('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "css") return "text/css";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "mp4") return "video/mp4";
    if (ext == "ttf") return "font/ttf";
    if (ext == "woff2") return "font/woff2";
    if (ext == "txt") return "text/plain";
    return "application/octet-stream";
}

}  // namespace qrv::desktop

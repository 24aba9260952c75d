#pragma once
// The embedded web interface: every file of web/ as one Brotli stream, keyed "/path/in/web".
// Built by qrv_asset_pack at build time; decompressed when served. Pure and thread-safe.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qrv::desktop {

struct AssetRecord {
    const char* key;            // "/index.html"
    std::size_t offset;         // into the blob
    std::size_t packed_size;    // bytes of the Brotli stream
    std::size_t plain_size;     // bytes after decompression
};

// Sorted by key (generated).
[[nodiscard]] std::span<const AssetRecord> asset_records() noexcept;

// The record of `key`, exact match.
[[nodiscard]] const AssetRecord* find_asset(std::string_view key) noexcept;

// The request path's record: the path itself, then path + ".html", then path + "/index.html",
// else "/index.html" (null only when the table has no page at all). Query and fragment ignored.
[[nodiscard]] const AssetRecord* resolve_asset_path(std::string_view path) noexcept;

// The plain bytes of a record. Fails when the stored stream is damaged.
[[nodiscard]] Result<std::string> asset_bytes(const AssetRecord& record);

// One whole Brotli stream -> bytes; `expected_size` sizes the buffer.
[[nodiscard]] Result<std::string> brotli_decompress(std::string_view packed, std::size_t expected_size);

// The content type the web view needs for the key's kind (".mjs" and ".js" as JavaScript).
[[nodiscard]] std::string_view content_type_for(std::string_view key) noexcept;

}  // namespace qrv::desktop

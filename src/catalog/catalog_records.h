#pragma once
// The catalogue document (the remote manifest and models.json), its strict reader, its writers and
// the two validity rules. Pure: no I/O; every function is thread-safe.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qrv::catalog {

// One downloadable model file. `bytes` serves progress totals only; the digest alone decides.
struct FileRef {
    std::string url;
    std::string sha256;  // hexadecimal, any letter case
    std::uint64_t bytes = 0;

    bool operator==(const FileRef&) const = default;
};

// One catalogue entry; every field has a default, so an empty object is a complete entry.
// Field order is the key order both writers emit.
struct CatalogModel {
    std::string id;
    std::string name;
    std::string description;
    std::string cover;
    std::uint64_t size_bytes = 0;
    std::vector<std::uint64_t> scales{1, 2, 4};
    std::pair<std::uint64_t, std::uint64_t> tile{288, 288};
    std::map<std::string, FileRef> files;  // byte order of the keys: "1" < "10" < "2"
    bool featured = false;
    std::optional<std::string> badge;
    bool recommended = false;
    std::string arch = "fgnet";
    std::optional<Json> params;  // never holds null: null reads as absent
    bool installed = false;      // replaced from the disk (refresh_installed) before any use

    bool operator==(const CatalogModel&) const = default;
};

struct Manifest {
    std::uint32_t version = 0;
    std::vector<CatalogModel> models;

    bool operator==(const Manifest&) const = default;
};

// The models_catalog reply.
struct CatalogResult {
    std::vector<CatalogModel> models;
    std::optional<std::string> fetch_error;  // absent when the remote manifest was used
};

// One progress report of a model download (the "models-progress" payload).
struct ModelProgress {
    std::string id;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool done = false;
    std::optional<std::string> error;

    bool operator==(const ModelProgress&) const = default;
};

// Not empty; only a-z, 0-9 and '-'.
[[nodiscard]] bool is_valid_model_id(std::string_view id);
// Not empty; only 0-9 (leading zeros allowed).
[[nodiscard]] bool is_valid_scale_key(std::string_view key);

// Reads a whole document by the catalogue's rules: one JSON value and trailing white space;
// unknown keys skipped at every level; a known key twice in one record, a wrong type, a missing
// required key or a record array of the wrong length makes the whole document unreadable
// (ErrorCode::Parse, wording internal). Records may also be given as arrays of their values.
// Duplicate scale keys inside `files`: the later one wins. Nesting deeper than 128 is refused.
[[nodiscard]] Result<Manifest> deserialize_manifest(std::string_view text);

// models.json's text: two-space layout, all 14 keys of every model, no final line break.
[[nodiscard]] std::string serialize_manifest_pretty(const Manifest& manifest);

// The records as JSON values, members in declared order (nested in both forms).
[[nodiscard]] Json serialize_file_ref(const FileRef& file);
[[nodiscard]] Json serialize_catalog_model(const CatalogModel& model);

// Compact forms for the interface (no white space; absent options written as null).
[[nodiscard]] std::string serialize_catalog_result(const CatalogResult& result);
[[nodiscard]] Json model_progress_json(const ModelProgress& progress);
[[nodiscard]] std::string serialize_model_progress(const ModelProgress& progress);

}  // namespace qrv::catalog

// The model catalogue as a server (or a damaged models.json) may deliver it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/catalog_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = qrv::catalog::deserialize_manifest(text);
    if (!manifest) return 0;
    (void)qrv::catalog::deserialize_manifest(qrv::catalog::serialize_manifest_pretty(*manifest));
    return 0;
}

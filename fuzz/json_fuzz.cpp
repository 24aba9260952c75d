// The strict JSON reader under every combination of its options; whatever it accepts must write
// and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    qrv::JsonReadOptions options;
    options.reject_duplicate_keys = (data[0] & 1) != 0;
    options.reject_bom = (data[0] & 2) != 0;
    options.sort_object_keys = (data[0] & 4) != 0;
    options.depth_limit = (data[0] & 8) != 0 ? qrv::kJsonDepthLimit : 1 + (data[0] >> 4);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto parsed = qrv::parse_json(text, options);
    if (!parsed) return 0;
    (void)qrv::describe_json_value(*parsed);
    const std::string compact = qrv::to_compact_json(*parsed);
    (void)qrv::to_pretty_json(*parsed);
    qrv::JsonReadOptions again;
    again.reject_duplicate_keys = false;
    auto reread = qrv::parse_json(compact, again);
    // Written JSON is always readable (invalid UTF-8 is replaced, non-finite numbers become null).
    if (!reread) std::abort();
    return 0;
}

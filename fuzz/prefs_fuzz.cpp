// prefs.json as the user (or anything else) may have left it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto prefs = qrv::settings::deserialize_prefs(bytes);
    if (!prefs) return 0;
    // A record that was read is written in the fixed layout and reads back the same.
    auto again = qrv::settings::deserialize_prefs(qrv::settings::prefs_file_text(*prefs));
    if (!again || !(*again == *prefs)) std::abort();
    (void)qrv::settings::prefs_to_json(*prefs);
    return 0;
}

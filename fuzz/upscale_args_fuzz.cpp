// The interface's run_upscale arguments: JSON from the web view, read as the command reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "shell/run_upscale.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto args = qrv::parse_json(text);
    if (!args) return 0;
    (void)qrv::shell::read_upscale_args(*args);
    return 0;
}

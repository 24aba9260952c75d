// minisign signature and key texts: the feed carries the signature of every update.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto signature = qrv::update::parse_signature(text)) {
        (void)qrv::update::signed_version(signature->trusted_comment);
    }
    (void)qrv::update::parse_public_key_file(text);
    (void)qrv::update::parse_public_key_setting(text);
    (void)qrv::update::signed_version(text);
    return 0;
}

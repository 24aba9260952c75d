// session.json as it may be found on disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto session = qrv::account::parse_session(bytes);
    if (!session) return 0;
    // An accepted session must still parse after being written out, with the same token and email;
    // the abort is how a lost or altered value reaches the fuzzer.
    auto again = qrv::account::parse_session(qrv::account::session_to_text(*session));
    if (!again || again->token != session->token || again->email != session->email) std::abort();
    return 0;
}

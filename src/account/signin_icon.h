#pragma once
// The icon shown on the browser pages that end a Google sign-in.

#include <string_view>

namespace qrv::account {

// A 128 x 128 PNG (8-bit RGBA) as standard Base64 with padding, ready for a data: URL.
extern const std::string_view kSignInIconPngBase64;

}  // namespace qrv::account

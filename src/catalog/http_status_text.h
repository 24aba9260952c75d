#pragma once
// The error text for an HTTP error status, in the wording the rest of the program classifies.

#include <string>
#include <string_view>

namespace qrv::catalog {

// "HTTP status client error (404 Not Found) for url (URL)"; "server error" for 5xx.
[[nodiscard]] std::string http_status_error_text(long status, std::string_view url);

}  // namespace qrv::catalog

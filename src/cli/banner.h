#pragma once
// Fixed texts of qrv_cli: the banner, the usage text and the version line.

#include <string>

namespace qrv::cli {

// The project version from the build (QRV_VERSION), as the desktop program reports it.
inline constexpr const char* kVersion = QRV_VERSION;
inline constexpr const char* kSiteDomain = "qorvin.co";

[[nodiscard]] std::string banner_text();
[[nodiscard]] std::string usage_text();
// "qrv 0.2.0 (qorvin.co)\n"
[[nodiscard]] std::string version_text();

}  // namespace qrv::cli

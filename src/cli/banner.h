#pragma once
// Fixed texts of qrv_cli: the banner, the usage text and the version line.

#include <string>

namespace qrv::cli {

inline constexpr const char* kVersion = "0.2.0";
inline constexpr const char* kSiteDomain = "qorvin.co";

[[nodiscard]] std::string banner_text();
[[nodiscard]] std::string usage_text();
// "qrv 0.2.0 (qorvin.co)\n"
[[nodiscard]] std::string version_text();

}  // namespace qrv::cli

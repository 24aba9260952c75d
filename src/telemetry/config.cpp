/*
 * Fills the sink settings, letting each environment variable replace its built-in default.
 */
#include "telemetry/config.h"

#include <cstdlib>

namespace qrv::telemetry {
namespace {

std::string setting(const char* env_name, const char* built_in) {
    // A variable that is set but empty still wins, so it can blank out a built-in value.
    if (const char* value = std::getenv(env_name)) return value;
    return built_in;
}

}  // namespace

TelemetryConfig shipped_config() {
    TelemetryConfig config;
    // Trailing slashes are stripped first, so "host//" gives "host/batch/"; a host of slashes
    // alone leaves the URL empty.
    std::string host = setting("QRV_POSTHOG_HOST", QRV_POSTHOG_HOST_DEFAULT);
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (!host.empty()) config.posthog_url = host + "/batch/";
    config.posthog_key = setting("QRV_POSTHOG_KEY", QRV_POSTHOG_KEY_DEFAULT);
    GaSink ga{setting("QRV_GA4_ENDPOINT", QRV_GA4_ENDPOINT_DEFAULT),
              setting("QRV_GA4_MEASUREMENT_ID", QRV_GA4_MEASUREMENT_ID_DEFAULT),
              setting("QRV_GA4_API_SECRET", QRV_GA4_API_SECRET_DEFAULT)};
    if (!ga.endpoint.empty() && !ga.measurement_id.empty() && !ga.api_secret.empty()) config.ga_sink = std::move(ga);
    return config;
}

}  // namespace qrv::telemetry

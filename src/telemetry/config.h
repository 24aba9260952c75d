#pragma once
// Sink settings and the worker's timing. The shipped values carry no analytics key: the key and
// the endpoints are build settings (CMake cache) and environment variables, empty by default, and
// a sink without its key or secret sends nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qrv::telemetry {

// GA4 Measurement Protocol settings; used only when all three are non-empty.
struct GaSink {
    std::string endpoint;        // collection URL without query
    std::string measurement_id;
    std::string api_secret;      // secret: percent-encoded in the URL, never logged
};

struct TelemetryConfig {
    std::string posthog_url;     // the batch endpoint, ".../batch/"
    std::string posthog_key;     // project key; empty = PostHog sink off
    std::optional<GaSink> ga_sink;
};

// The shipped configuration: build settings QRV_POSTHOG_HOST / QRV_POSTHOG_KEY /
// QRV_GA4_ENDPOINT / QRV_GA4_MEASUREMENT_ID / QRV_GA4_API_SECRET, each overridable by the
// environment variable of the same name. Defaults: the vendor's ingestion host, no key, no GA.
[[nodiscard]] TelemetryConfig shipped_config();

// Facts about the machine and build sent with every request.
struct SystemProps {
    std::string app_version;
    std::string os_version;
    std::string arch = "x86_64";
    std::string chip;    // processor name, at most 40 characters
    std::string ram_gb;  // bucket label
    std::string build = "release";
};

// The worker's clocks and pauses; tests shrink them so nothing waits for minutes.
struct WorkerOptions {
    std::chrono::milliseconds recv_wait{1000};        // longest wait for one message
    std::chrono::milliseconds min_interval{10000};    // pause between passes under 20 events
    std::chrono::milliseconds first_backoff{10000};   // pause after a failed pass, doubled
    std::chrono::milliseconds max_backoff{600000};
    std::chrono::milliseconds request_timeout{10000};
    std::chrono::milliseconds shutdown_wait{500};     // Telemetry::shutdown's longest wait
    // Told the wait Telemetry::shutdown is about to spend, on its thread, before it waits (tests).
    std::function<void(std::chrono::milliseconds)> on_shutdown_wait;
    // Wall clock in ms since 1970 (0 before 1970); null = the system clock.
    std::function<std::int64_t()> system_ms;
    // System properties override (tests); null = gathered once from the settings subsystem.
    std::function<SystemProps(const std::string& version)> system_props;
    bool start_worker = true;  // false: the handle's channel has no receiver (tests)
};

}  // namespace qrv::telemetry

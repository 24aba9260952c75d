#pragma once
// Request bodies for the two analytics sinks: PostHog's batch capture and the GA4 Measurement
// Protocol. Pure; the worker decides when to send and what an answer does to the queues.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/json.h"
#include "telemetry/config.h"
#include "telemetry/event.h"

namespace qrv::telemetry {

// Gathers the machine facts once (settings' system_info).
[[nodiscard]] SystemProps system_properties(const std::string& version);
// Installed memory in whole GB -> "8", "16", "24", "32-36", "48-64", "96-128", "128+", 0 -> "other".
[[nodiscard]] std::string ram_bucket(std::uint64_t gb);

[[nodiscard]] Json posthog_batch_body(const std::string& api_key, std::span<const Event> batch,
                                      const SystemProps& system);
[[nodiscard]] Json posthog_batch_item(const Event& event, const SystemProps& system);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" (proleptic Gregorian, UTC).
[[nodiscard]] std::string iso8601_utc_ms(std::int64_t ms);

[[nodiscard]] Json ga_payload(std::span<const Event> events, const SystemProps& system);
[[nodiscard]] std::optional<Json> ga_event(const Event& event);
[[nodiscard]] Json json_to_param(const Json& value, std::size_t limit);
[[nodiscard]] bool same_ga_identity(const Event& a, const Event& b);
// GA collection URL with the measurement id and API secret percent-encoded.
[[nodiscard]] std::string ga_url(const GaSink& sink);

}  // namespace qrv::telemetry

// The files the analytics worker reads back at start: the queue, crash reports and the identity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "telemetry/event.h"
#include "telemetry/handle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto queues = qrv::telemetry::deserialize_queues(text)) {
        (void)qrv::telemetry::serialize_queues(queues->ph, queues->ga);
    }
    if (auto event = qrv::telemetry::deserialize_event(text)) (void)qrv::telemetry::serialize_event(*event);
    (void)qrv::telemetry::parse_persisted(text);
    return 0;
}

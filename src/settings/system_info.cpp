#include "settings/system_info.h"

#include <mutex>

#include "base/digest.h"
#include "platform/system_facts.h"

namespace qrv::settings {

std::uint64_t ram_gb_from_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    // Half up, written so the largest byte counts cannot overflow.
    return bytes / kGiB + ((bytes % kGiB) >= kGiB / 2 ? 1 : 0);
}

SystemInfo system_info() {
    SystemInfo info;
    info.os_version = platform::os_pretty_name().value_or("Linux");
    info.cpu = platform::cpu_model_name();
    const auto bytes = platform::total_memory_bytes();
    info.ram_gb = bytes ? ram_gb_from_bytes(*bytes) : 0;
    return info;
}

std::string device_id_hash(std::string_view machine_id) {
    return sha256_hex("qorvin-desktop:" + std::string(machine_id));
}

Result<std::string> device_id_from(const Result<std::string>& machine_id) {
    if (!machine_id) {
        return make_error(machine_id.error().code,
                          "cannot read this computer's identifier: " + machine_id.error().message);
    }
    return device_id_hash(*machine_id);
}

Result<std::string> init_device_id() {
    // Filled once per process; a failure is kept as well (the next start tries again).
    static const Result<std::string> cell = device_id_from(platform::read_machine_id());
    return cell;
}

}  // namespace qrv::settings

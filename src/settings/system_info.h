#pragma once
// A short description of the computer and a stable device identifier derived from the machine
// id. The raw machine id never leaves this module; only its SHA-256 digest is handed out.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qrv::settings {

struct SystemInfo {
    std::string os_version;     // the distribution's PRETTY_NAME, else "Linux"
    std::string cpu;            // processor model name; empty when unknown
    std::uint64_t ram_gb = 0;   // total memory in whole GiB, rounded half up; 0 when unknown
};

// Gathered afresh on each call (reads a few /proc and /etc files). Thread-safe.
[[nodiscard]] SystemInfo system_info();

// Total memory in bytes -> whole GiB, rounded half up. Pure.
[[nodiscard]] std::uint64_t ram_gb_from_bytes(std::uint64_t bytes);

// 64 lower-case hex digits: SHA-256 of "qorvin-desktop:" + the upper-case machine id.
[[nodiscard]] std::string device_id_hash(std::string_view machine_id);

// The device identifier, computed once per process on first use (later callers wait, then copy).
// A failure is kept too, and every reader gets its text as the error.
[[nodiscard]] Result<std::string> init_device_id();

// What init_device_id stores for a machine id read (or the failure of reading it). Pure.
[[nodiscard]] Result<std::string> device_id_from(const Result<std::string>& machine_id);

}  // namespace qrv::settings

#pragma once
// Facts about the computer: machine id, boot id, distribution name, processor name, memory size.
// The parsers are pure and take the files' text; the readers read the standard Linux files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qrv::platform {

// The machine id in upper case: the first non-blank line, trimmed, when it is at least 8 chars of
// ASCII hex digits and "-" only; nothing otherwise.
[[nodiscard]] std::optional<std::string> parse_machine_id(std::string_view text);

// The first candidate file that holds a usable machine id. Default candidates: /etc/machine-id,
// then /var/lib/dbus/machine-id. Fails (NotFound) with "no machine id" when none does.
[[nodiscard]] Result<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates);
[[nodiscard]] Result<std::string> read_machine_id();

// Which start of the computer this is (the kernel's boot id, as parse_machine_id reads it); nothing
// when it cannot be read.
[[nodiscard]] std::optional<std::string> boot_id();

// PRETTY_NAME of an os-release text, unquoted (shell-style quotes and backslash escapes);
// nothing when absent or empty.
[[nodiscard]] std::optional<std::string> parse_os_release_pretty_name(std::string_view text);
// /etc/os-release, else /usr/lib/os-release; nothing when neither names the system.
[[nodiscard]] std::optional<std::string> os_pretty_name();

// The "model name" of the first processor in a /proc/cpuinfo text, trimmed; "" when absent.
[[nodiscard]] std::string parse_cpuinfo_model_name(std::string_view text);
// From /proc/cpuinfo; "" when it cannot be read.
[[nodiscard]] std::string cpu_model_name();

// Total physical memory in bytes (sysinfo); nothing when unknown.
[[nodiscard]] std::optional<std::uint64_t> total_memory_bytes();

}  // namespace qrv::platform

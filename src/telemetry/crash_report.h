#pragma once
// Crash report files in the application data folder. A report is one event in compact JSON,
// telemetry-crash-UUID.json, written through a temporary name. A fatal signal leaves a raw
// telemetry-crash-UUID.native file instead (no JSON is built in a signal handler); the worker
// turns it into the JSON report before ingesting.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "telemetry/event.h"

namespace qrv::telemetry {

struct TelemetryShared;

// Process-wide crash flags: a report is being written / a report of this process exists.
std::atomic<bool>& crash_busy_flag() noexcept;
std::atomic<bool>& crash_done_flag() noexcept;

// "N: function" per frame that names a function, from backtrace lines (innermost first).
[[nodiscard]] std::string render_backtrace(const std::vector<std::string>& lines);

// Builds and writes the report of a crash: nothing while sharing is off or another report is
// being written. Takes the state lock only if it is free; otherwise writes the reduced event
// (exception properties + install_id, distinct_id = install id, no user id). True when written.
bool write_crash_report(TelemetryShared& shared, std::string_view value, std::vector<Json> frames);

// The first lines of a native crash file, fixed when the hook is installed.
[[nodiscard]] std::string native_crash_header(std::string_view uuid, std::string_view install_id);
// The report of a native crash file; nothing when the file is malformed.
[[nodiscard]] std::optional<Event> native_crash_event(std::string_view text);
// Every telemetry-crash-*.native in dir becomes telemetry-crash-UUID.json; the raw file goes.
void convert_native_crash_files(const std::filesystem::path& dir);

}  // namespace qrv::telemetry

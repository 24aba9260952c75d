/*
 * Writes crash events as JSON files and turns the raw files of fatal signals into the same form.
 * write_crash_report serves the live process and prefers the full event built from the shared
 * state. native_crash_event parses a raw text that opens with native_crash_header's lines and
 * yields the reduced event. Both build their properties with crash_props and end in
 * write_report_file.
 */
#include "telemetry/crash_report.h"

#include <mutex>
#include <system_error>

#include "base/file_io.h"
#include "platform/fatal_signals.h"
#include "telemetry/exception_report.h"
#include "telemetry/handle.h"

namespace qrv::telemetry {
namespace fs = std::filesystem;
namespace {

// Written as the first line and compared whole when read; after a change here, raw files with the
// old line are removed unconverted.
constexpr std::string_view kNativeMagic = "qrv-native-crash 1";

Json crash_props(std::string_view value, std::vector<Json> frames) {
    return build_exception_props(kNativeCrashSource, "Panic", value, std::move(frames), false);
}

// Needs no shared state, so it works without the lock. The session starts at the crash itself:
// ts_ms 5999 gives session_id 5.
Event reduced_event(std::string_view install_id, Json props, std::int64_t ts_ms) {
    props["install_id"] = std::string(install_id);
    sort_keys(props);
    Event e;
    e.name = "$exception";
    e.uuid = uuid_v4_text();
    e.ts_ms = ts_ms;
    e.distinct_id = std::string(install_id);
    e.session_id = ts_ms / 1000;
    e.props = std::move(props);
    return e;
}

bool write_report_file(const fs::path& dir, const Event& event) {
    std::string bytes;
    try {
        bytes = serialize_event(event);
    } catch (...) {
        return false;
    }
    return write_file_atomic(dir / ("telemetry-crash-" + event.uuid + ".json"), bytes, 0600).has_value();
}

}  // namespace

std::atomic<bool>& crash_busy_flag() noexcept {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& crash_done_flag() noexcept {
    static std::atomic<bool> flag{false};
    return flag;
}

std::string render_backtrace(const std::vector<std::string>& lines) {
    std::string text;
    std::size_t index = 0;
    for (const auto& line : lines) {
        std::string function = platform::backtrace_line_function(line);
        if (function.empty()) continue;
        // The index counts kept frames, so three lines with a nameless middle one are numbered 0
        // and 1.
        text += std::to_string(index++) + ": " + function + "\n";
    }
    return text;
}

bool write_crash_report(TelemetryShared& shared, std::string_view value, std::vector<Json> frames) {
    if (!shared.enabled->load()) return false;
    if (crash_busy_flag().exchange(true)) return false;
    bool written = false;
    try {
        Json props = crash_props(value, std::move(frames));
        Event event;
        // Waiting for another thread's lock could stall a dying process, so a taken lock leads to
        // the reduced event.
        std::unique_lock lock(shared.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            event = build_event(shared, shared.state, "$exception", std::move(props));
            lock.unlock();
        } else {
            const std::int64_t ts = wall_clock_ms(shared.options);
            event = reduced_event(shared.install_id, std::move(props), ts);
            event.session_id = wall_clock_ms(shared.options) / 1000;
        }
        written = write_report_file(shared.data_dir, event);
        if (written) crash_done_flag().store(true);
    } catch (...) {
    }
    // Reached after an exception too, so a failed attempt does not block later reports.
    crash_busy_flag().store(false);
    return written;
}

std::string native_crash_header(std::string_view uuid, std::string_view install_id) {
    std::string header(kNativeMagic);
    header += "\nuuid ";
    header += uuid;
    header += "\ninstall_id ";
    header += install_id;
    header += "\n";
    return header;
}

std::optional<Event> native_crash_event(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // A last line without a newline is kept; a newline at the very end adds no empty line.
        lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    if (lines.empty() || lines[0] != kNativeMagic) return std::nullopt;
    std::string uuid;
    std::string install_id;
    std::optional<int> signal;
    std::optional<std::int64_t> ts_ms;
    std::size_t i = 1;
    bool has_frames = false;
    for (; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line == "frames") {
            has_frames = true;
            ++i;
            break;
        }
        // Splits at the first space, so "signal 11" gives key "signal" and value "11"; a key not
        // listed below is skipped.
        auto space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        std::string_view key = line.substr(0, space);
        std::string value(line.substr(space + 1));
        try {
            if (key == "uuid") uuid = value;
            else if (key == "install_id") install_id = value;
            else if (key == "signal") signal = std::stoi(value);
            else if (key == "ts_ms") ts_ms = std::stoll(value);
        } catch (...) {
            return std::nullopt;
        }
    }
    // 36 is the length of a UUID in text form. install_id may be missing, and the list after
    // "frames" may be empty.
    if (!has_frames || uuid.size() != 36 || !signal || !ts_ms) return std::nullopt;
    std::vector<std::string> frame_lines(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    const std::string message = "fatal signal " + platform::signal_name(*signal);
    Json props = crash_props(err_value_code(message), parse_backtrace(render_backtrace(frame_lines), "", 0, 0));
    Event e = reduced_event(install_id, std::move(props), *ts_ms);
    // Replaces the random uuid, so converting the same raw file again yields the same event uuid
    // and file name.
    e.uuid = uuid;
    return e;
}

void convert_native_crash_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    // Collected first because the second loop adds and removes entries in the directory being
    // listed.
    std::vector<fs::path> raw;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The temporary name ends in ".native.tmp" and fails the suffix test, so an unfinished
        // file is left alone.
        if (name.starts_with("telemetry-crash-") && name.ends_with(".native")) raw.push_back(it->path());
    }
    for (const auto& path : raw) {
        if (auto text = read_regular_file(path, kDataFileLimit))
            if (auto event = native_crash_event(*text)) (void)write_report_file(dir, *event);
        // Removed even when unreadable or malformed, so it is not tried again on each call.
        std::error_code rm;
        fs::remove(path, rm);
    }
}

}  // namespace qrv::telemetry

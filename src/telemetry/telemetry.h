#pragma once
// Usage analytics and crash reports: the process-wide handle and the entry points other
// subsystems call. Every entry point is fire-and-forget: it never fails, never blocks on the
// network, and drops its input silently while no handle exists or while sharing is off.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "telemetry/config.h"

namespace qrv::telemetry {

struct TelemetryShared;  // the handle's inner state (telemetry/handle.h)

// The analytics handle. Created once per process by init_telemetry (or by telemetry_new in
// tests); all methods are thread-safe and never block on the network.
class Telemetry {
public:
    explicit Telemetry(std::shared_ptr<TelemetryShared> shared) noexcept;
    ~Telemetry();
    Telemetry(const Telemetry&) = delete;
    Telemetry& operator=(const Telemetry&) = delete;

    // Native capture: properties pass the event schema with the interface flag off.
    void track(std::string_view name, Json props);
    // Capture for the interface's `track` command; handles app_opened once per run.
    void track_from_ui(std::string_view name, Json props);
    // Builds the event without schema check and hands it to the worker (dropped when full).
    void capture(std::string_view name, Json props);
    // Sets or clears the signed-in user; announces a new valid id once per installation.
    void identify(std::optional<std::string> user_id);
    void set_locale(std::string_view code);
    void set_installed_models(const std::vector<std::string>& ids);
    // The settings command's switch: stores it and, when off, tells the worker to forget all.
    void set_sharing(bool share_usage_data);
    [[nodiscard]] bool sharing() const noexcept;
    // Asks the worker to save its queue and stop; waits at most the options' shutdown_wait (0.5 s)
    // in all, for room in a full channel included.
    void shutdown();

    // Exception reports (rate-limited: 50 per run, 5 per fingerprint).
    void capture_js_error(std::string_view kind, std::string_view message, std::string_view stack);
    void capture_command_error(std::string_view command, std::string_view error_code);
    void capture_exception(Json props, std::string_view fingerprint);

    [[nodiscard]] const std::string& install_id() const noexcept;
    [[nodiscard]] const std::shared_ptr<TelemetryShared>& shared() const noexcept { return shared_; }

private:
    std::shared_ptr<TelemetryShared> shared_;
};

// Creates the handle: loads or creates data_dir/telemetry.json and starts the detached worker
// thread "telemetry". Never fails (a worker that cannot start leaves a handle that drops all).
[[nodiscard]] std::unique_ptr<Telemetry> telemetry_new(const std::filesystem::path& data_dir,
                                                       std::string version, TelemetryConfig config,
                                                       bool share_usage_data,
                                                       WorkerOptions options = {});

// Creates and publishes the process-wide handle with the shipped configuration, then installs
// the crash hooks. A second call does nothing. Call from the main thread at start-up.
void init_telemetry(const std::filesystem::path& data_dir, std::string version, bool share_usage_data);
// As init_telemetry with an explicit configuration (tests, helpers). Returns false when a handle
// already existed.
bool init_telemetry_with(const std::filesystem::path& data_dir, std::string version,
                         bool share_usage_data, TelemetryConfig config, WorkerOptions options = {});

// The process-wide handle, or null before init_telemetry.
[[nodiscard]] Telemetry* telemetry() noexcept;

// Free entry for native code: Telemetry::track when the handle exists, else dropped.
void track_event(std::string_view event, Json props);
// Body of the interface's `track` command.
void track_command(std::string_view event, Json props);
// Body of the interface's `track_error` command.
void track_error_command(std::string_view kind, std::string_view message, std::string_view stack);

// Maps any error text to one word of the error_code vocabulary: for texts that come from outside
// (the interface, ffmpeg, ONNX Runtime, servers). Pure.
[[nodiscard]] std::string classify_error(std::string_view text);
// The program's own errors by their kind (cancelled, network, disk full, permission, model missing,
// output too large); kinds that name no class of the vocabulary fall back to the text, less the
// rules that give those classes: such a message may begin with the user's path ("Cancelled
// takes/clip.mp4 is not a video we can read" is "decode"). Pure.
[[nodiscard]] std::string classify_error(const Error& error);
// classify_error, and for "model_load", "decode", "encode" and "other" also files an exception
// report for `command` when the handle exists.
[[nodiscard]] std::string classify_command_error(std::string_view command, std::string_view text);
[[nodiscard]] std::string classify_command_error(std::string_view command, const Error& error);

// One upscale run's raw analytics properties, shared by run_upscale and the job.
struct JobTelemetry {
    mutable std::mutex mutex;      // guards the three fields below
    Json props;                    // object (or null): scale, out_class, codec, model, ...
    std::uint64_t frames_done = 0;
    std::uint64_t frames_total = 0;
};

// Reports the end of an upscale run: export_completed, preview_rendered, export_cancelled or
// export_failed. `result` is the output path or the error. The caller holds record.mutex.
void track_export_outcome(const Result<std::string>& result, bool preview, double elapsed_s,
                          const JobTelemetry& record);

}  // namespace qrv::telemetry

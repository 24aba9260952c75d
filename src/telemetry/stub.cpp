/*
 * Implements the telemetry interface without any effect: no event is built, no file is touched and
 * no thread is started. Callers keep the same calls, and results are fixed values such as false,
 * null or "other".
 */
#include "telemetry/telemetry.h"

namespace qrv::telemetry {

Telemetry::Telemetry(std::shared_ptr<TelemetryShared> shared) noexcept : shared_(std::move(shared)) {}
Telemetry::~Telemetry() = default;
void Telemetry::track(std::string_view, Json) {}
void Telemetry::track_from_ui(std::string_view, Json) {}
void Telemetry::capture(std::string_view, Json) {}
void Telemetry::identify(std::optional<std::string>) {}
void Telemetry::set_locale(std::string_view) {}
void Telemetry::set_installed_models(const std::vector<std::string>&) {}
void Telemetry::set_sharing(bool) {}
// Stays false even after set_sharing(true), since that call stores nothing.
bool Telemetry::sharing() const noexcept { return false; }
void Telemetry::shutdown() {}
void Telemetry::capture_js_error(std::string_view, std::string_view, std::string_view) {}
void Telemetry::capture_command_error(std::string_view, std::string_view) {}
void Telemetry::capture_exception(Json, std::string_view) {}
const std::string& Telemetry::install_id() const noexcept {
    // The function returns a reference, so the string has to outlive the call.
    static const std::string empty;
    return empty;
}
TelemetryConfig shipped_config() { return {}; }
std::unique_ptr<Telemetry> telemetry_new(const std::filesystem::path&, std::string, TelemetryConfig, bool,
                                         WorkerOptions) {
    // A null shared state is enough, because no method here reads shared_.
    return std::make_unique<Telemetry>(nullptr);
}
void init_telemetry(const std::filesystem::path&, std::string, bool) {}
bool init_telemetry_with(const std::filesystem::path&, std::string, bool, TelemetryConfig, WorkerOptions) {
    // Signals that no handle was installed, in line with telemetry() returning null.
    return false;
}
Telemetry* telemetry() noexcept { return nullptr; }
void track_event(std::string_view, Json) {}
void track_command(std::string_view, Json) {}
void track_error_command(std::string_view, std::string_view, std::string_view) {}
// The text is not examined, but callers still get a usable code.
std::string classify_error(std::string_view) { return "other"; }
std::string classify_command_error(std::string_view, std::string_view) { return "other"; }
void track_export_outcome(const Result<std::string>&, bool, double, const JobTelemetry&) {}
void track_export_outcome(const std::optional<std::string>&, bool, double, const JobTelemetry&) {}

}  // namespace qrv::telemetry

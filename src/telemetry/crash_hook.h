#pragma once
// The crash hooks: uncaught C++ exceptions (std::set_terminate) write a full report; fatal
// signals leave a raw file for the worker. Both then let the previous handling run.

namespace qrv::telemetry {

class Telemetry;

// Installs both hooks once per process for the published handle.
void install_crash_hooks(Telemetry& handle);

}  // namespace qrv::telemetry

#pragma once
// How the catalogue code reaches the web interface and a running job, without knowing the shell.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qrv::catalog {

// Pushes named events ("models-progress", "models-changed") to the web interface. The desktop
// shell implements it. Called from worker threads; a failure to emit is the sink's to ignore.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

// An EventSink that drops everything (the command-line program, tests).
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// Where a download for a job has come: "download::{name}" before the size is known, then
// "download:{pct}:{name}". The job decides how to show it.
using DownloadStageSink = std::function<void(const std::string& stage)>;

}  // namespace qrv::catalog

#pragma once
// The device fallback chain of a session load, apart from ONNX Runtime so it can be driven by
// stand-in openers: CUDA -> DirectML (device options, then adapter 0) -> CPU. A runtime without
// DirectML (Linux) has no DirectML step: there the automatic choice is CUDA, then the CPU.

#include <functional>
#include <string>

#include "base/result.h"
#include "engine/inference_session.h"

namespace qrv::engine {

enum class DirectMlAttempt { DeviceOptions, Adapter0 };

// Each opener builds its own options and creates the session, or fails with the runtime's text.
struct SessionOpeners {
    std::function<Result<OrtSessionHandle>()> cuda;
    std::function<Result<OrtSessionHandle>(DirectMlAttempt)> directml;  // empty: the runtime has none
    std::function<Result<OrtSessionHandle>()> cpu;
};

struct OpenedSession {
    OrtSessionHandle session;
    ExecutionProvider provider = ExecutionProvider::Cpu;
};

// Runs the chain for `request`, writing "CUDA unavailable for ..." and "DirectML unavailable
// for ..." (naming `model_name`) to stderr as paths fail; the CUDA line names the next step,
// DirectML or "multi-core CPU". Gives the session and where it opened, or the CPU path's error.
[[nodiscard]] Result<OpenedSession> open_with_fallback(ExecutionProvider request, const std::string& model_name,
                                                       const SessionOpeners& openers);

}  // namespace qrv::engine

/*
 * Tries the openers in a fixed order until one gives a session, and returns it with the provider
 * that really opened, which may differ from the request. Errors of the CUDA and DirectML steps do
 * not reach the caller; the CPU opener is the last step, so its error is the one returned.
 */
#include "engine/provider_fallback.h"

#include "base/log.h"

namespace qrv::engine {

namespace {
Result<OpenedSession> open_cpu(const SessionOpeners& openers) {
    auto session = openers.cpu();
    if (!session) return std::move(session).error();
    return OpenedSession{std::move(*session), ExecutionProvider::Cpu};
}

Result<OpenedSession> open_directml(const std::string& model_name, const SessionOpeners& openers) {
    // The first attempt's error is dropped silently; only the adapter-0 error is reported.
    if (auto first = openers.directml(DirectMlAttempt::DeviceOptions)) {
        return OpenedSession{std::move(*first), ExecutionProvider::DirectML};
    }
    auto second = openers.directml(DirectMlAttempt::Adapter0);
    if (second) return OpenedSession{std::move(*second), ExecutionProvider::DirectML};
    log::line("DirectML unavailable for " + model_name + " (" + second.error().message +
              "); falling back to multi-core CPU");
    return open_cpu(openers);
}
}  // namespace

Result<OpenedSession> open_with_fallback(ExecutionProvider request, const std::string& model_name,
                                         const SessionOpeners& openers) {
    // An empty std::function converts to false; calling it would throw, so both uses of the
    // DirectML step below depend on this flag.
    const bool has_directml = static_cast<bool>(openers.directml);
    switch (request) {
        case ExecutionProvider::DirectML:
            // With DirectML present this request never tries CUDA; a failure goes straight on to
            // the CPU.
            if (has_directml) return open_directml(model_name, openers);
            [[fallthrough]];  // without DirectML the automatic choice is CUDA
        case ExecutionProvider::Cuda: {
            auto cuda = openers.cuda();
            if (cuda) return OpenedSession{std::move(*cuda), ExecutionProvider::Cuda};
            log::line("CUDA unavailable for " + model_name + " (" + cuda.error().message + "); falling back to " +
                      (has_directml ? "DirectML" : "multi-core CPU"));
            return has_directml ? open_directml(model_name, openers) : open_cpu(openers);
        }
        // These requests go directly to the CPU opener, without a log line, and the result reports
        // Cpu.
        case ExecutionProvider::CoreML:
        case ExecutionProvider::NeuralEngine:
        case ExecutionProvider::Cpu:
            break;
    }
    return open_cpu(openers);
}

}  // namespace qrv::engine

#pragma once
// ONNX Runtime sessions on a requested compute device with the fallback chain CUDA -> DirectML ->
// CPU, and 32-bit float runs that count their number and time. Every model of the engine runs
// through here. A session has one user at a time: the run operations take it exclusively.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct OrtSession;

namespace qrv::engine {

// The compute device; the codes are fixed. As a request: CoreML, NeuralEngine and Cpu open a CPU
// session, DirectML is the automatic choice (DirectML, then CPU; CUDA, then CPU with a runtime
// that has no DirectML, as on Linux), Cuda tries CUDA first.
enum class ExecutionProvider : std::uint8_t { CoreML = 0, NeuralEngine = 1, DirectML = 2, Cuda = 3, Cpu = 4 };

// "CoreML", "NeuralEngine", "DirectML", "CUDA", "CPU".
[[nodiscard]] std::string_view provider_name(ExecutionProvider provider) noexcept;

// The request for one model from the execution_provider setting: "face-detector" always CPU,
// then exactly "cuda" -> Cuda, exactly "cpu" -> Cpu, anything else -> DirectML.
[[nodiscard]] ExecutionProvider ep_for_model(std::string_view execution_provider, std::string_view model_kind);

// A free (symbolic) model input dimension fixed when the session is created.
struct DimOverride {
    std::string name;
    std::int64_t value = 0;
};

struct OrtSessionRelease {
    void operator()(OrtSession* session) const noexcept;
};
using OrtSessionHandle = std::unique_ptr<OrtSession, OrtSessionRelease>;

// One open model. Dropping it releases the runtime's session.
struct InferenceSession {
    OrtSessionHandle session;
    std::vector<std::string> input_names;   // model order
    std::vector<std::string> output_names;  // model order
    ExecutionProvider provider = ExecutionProvider::Cpu;  // where it actually runs
    double total_ms = 0.0;  // summed over successful runs
    std::uint64_t runs = 0;
};

// Opens `model_path` (or `model_bytes`, when given; the path then only names the model) with the
// fallback chain for `request`, writing the fallback lines and "model loaded in ...s on ...: ..."
// to stderr. Fails with the last path's error; a missing file gives "File at `...` does not exist".
// May run on several threads at once.
[[nodiscard]] Result<InferenceSession> load_session(const std::filesystem::path& model_path,
                                                    std::optional<std::span<const std::uint8_t>> model_bytes,
                                                    ExecutionProvider request,
                                                    const std::vector<DimOverride>& overrides,
                                                    std::optional<unsigned> intra_threads);

// [1, 3, height, width] bound to the first input by position; the first output's values.
[[nodiscard]] Result<std::vector<float>> run_model(InferenceSession& session, std::span<const float> data,
                                                   std::uint64_t width, std::uint64_t height);

// The same run handing the first output's values to `use` while the runtime still holds them, so
// a caller that rearranges them anyway skips a copy. Returns use's status.
using OutputView = std::function<Status(std::span<const float> values)>;
[[nodiscard]] Status run_model_view(InferenceSession& session, std::span<const float> data, std::uint64_t width,
                                    std::uint64_t height, const OutputView& use);

// [1, d1, d2, d3] bound by the first input's name; the first output's values.
[[nodiscard]] Result<std::vector<float>> run_model_named(InferenceSession& session, std::span<const float> data,
                                                         std::uint64_t d1, std::uint64_t d2, std::uint64_t d3);

// [1, channels, height, width] bound by the first input's name; every output in model order.
using NamedOutputs = std::vector<std::pair<std::string, std::vector<float>>>;
[[nodiscard]] Result<NamedOutputs> run_model_outputs(InferenceSession& session, std::span<const float> data,
                                                     std::uint64_t channels, std::uint64_t width,
                                                     std::uint64_t height);

// "img0" = first, "img1" = second ([1, 3, height, width] each), "timestep" = [1, 1, 1, 1] of t.
[[nodiscard]] Result<std::vector<float>> run_frame_pair(InferenceSession& session, std::span<const float> first,
                                                        std::span<const float> second, float t,
                                                        std::uint64_t width, std::uint64_t height);
[[nodiscard]] Result<std::pair<std::vector<float>, std::vector<float>>> run_frame_pair_two_outputs(
    InferenceSession& session, std::span<const float> first, std::span<const float> second, float t,
    std::uint64_t width, std::uint64_t height);

}  // namespace qrv::engine

/*
 * Opens ONNX Runtime sessions on a chosen execution provider and runs float tensors through them.
 * load_session wraps one opener per provider, lets open_with_fallback pick among them, then stores
 * the session with its input and output names. The run functions wrap the caller's floats as
 * tensors without copying, pass through run_session_values, and either copy the outputs or lend a
 * view of them. Input data must therefore outlive the run, and a view must not outlive its output
 * value. Successful runs add to the time and run counters in the session, so a run changes the
 * object it is given.
 */
#include "engine/inference_session.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/log.h"
#include "engine/ort_runtime.h"
#include "engine/provider_fallback.h"

namespace qrv::engine {
namespace fs = std::filesystem;

void OrtSessionRelease::operator()(OrtSession* session) const noexcept { ort_api().ReleaseSession(session); }

// The switch has no default, so a compiler can warn when a new provider lacks a name. The last
// return covers values outside the enumeration.
std::string_view provider_name(ExecutionProvider provider) noexcept {
    switch (provider) {
        case ExecutionProvider::CoreML: return "CoreML";
        case ExecutionProvider::NeuralEngine: return "NeuralEngine";
        case ExecutionProvider::DirectML: return "DirectML";
        case ExecutionProvider::Cuda: return "CUDA";
        case ExecutionProvider::Cpu: return "CPU";
    }
    return "CPU";
}

// The model kind is tested first, so a face detector goes to the CPU even when "cuda" is asked
// for. Any string other than "cuda" and "cpu" selects DirectML.
ExecutionProvider ep_for_model(std::string_view execution_provider, std::string_view model_kind) {
    if (model_kind == "face-detector") return ExecutionProvider::Cpu;
    if (execution_provider == "cuda") return ExecutionProvider::Cuda;
    if (execution_provider == "cpu") return ExecutionProvider::Cpu;
    return ExecutionProvider::DirectML;
}

namespace {

// Holds the path by reference, so it must not outlive load_session's argument. When bytes are
// present they are what gets loaded, and the path is not opened.
struct ModelSource {
    const fs::path& path;
    std::optional<std::span<const std::uint8_t>> bytes;
};

Result<OrtPtr<OrtSessionOptions>> new_session_builder(const std::vector<DimOverride>& overrides,
                                                      std::optional<unsigned> intra_threads) {
    const OrtApi& api = ort_api();
    OrtSessionOptions* raw = nullptr;
    if (auto s = ort_status(api.CreateSessionOptions(&raw)); !s) return std::move(s).error();
    // Owned before the next call, so each early return below releases the options.
    OrtPtr<OrtSessionOptions> options(raw);
    // Without a count the runtime keeps its own default. open_cpu_session and
    // open_directml_attempt pass one every time; only the CUDA path can leave it out.
    if (intra_threads) {
        if (auto s = ort_status(api.SetIntraOpNumThreads(options.get(), static_cast<int>(*intra_threads))); !s) {
            return std::move(s).error();
        }
    }
    for (const auto& o : overrides) {
        // c_str() is read up to the first NUL, so such a name would be cut short and could match a
        // different dimension.
        if (o.name.find('\0') != std::string::npos) {
            return make_error(ErrorCode::Invalid, "dimension name contains a NUL character");
        }
        if (auto s = ort_status(api.AddFreeDimensionOverrideByName(options.get(), o.name.c_str(), o.value)); !s) {
            return std::move(s).error();
        }
    }
    return options;
}

// Last step of every opener: the options must be complete by now, because the session is built
// from them here and later changes to them would not reach it.
Result<OrtSessionHandle> commit_session(const ModelSource& model, const OrtSessionOptions* options) {
    auto runtime = ort_runtime();
    if (!runtime) return runtime.error();
    const OrtApi& api = *(*runtime)->api;
    OrtSession* session = nullptr;
    if (model.bytes) {
        if (auto s = ort_status(api.CreateSessionFromArray((*runtime)->env, model.bytes->data(), model.bytes->size(),
                                                           options, &session));
            !s) {
            return std::move(s).error();
        }
        return OrtSessionHandle(session);
    }
    std::error_code ec;
    // Looks for the file first so that a missing one gives NotFound with its path instead of a
    // general runtime error. A failing status query is reported the same way.
    if (const auto status = fs::status(model.path, ec); ec || !fs::exists(status)) {
        return make_error(ErrorCode::NotFound, "File at `" + model.path.string() + "` does not exist");
    }
    if (auto s = ort_status(api.CreateSession((*runtime)->env, model.path.c_str(), options, &session)); !s) {
        return std::move(s).error();
    }
    return OrtSessionHandle(session);
}

// Builds the common options, adds the CUDA provider with its own settings, then creates the
// session. Any failing step returns its error, and the owning pointers release what was made so
// far.
Result<OrtSessionHandle> open_cuda_session(const ModelSource& model, const std::vector<DimOverride>& overrides,
                                           std::optional<unsigned> intra_threads) {
    const OrtApi& api = ort_api();
    auto options = new_session_builder(overrides, intra_threads);
    if (!options) return std::move(options).error();
    OrtCUDAProviderOptionsV2* raw = nullptr;
    if (auto s = ort_status(api.CreateCUDAProviderOptions(&raw)); !s) return std::move(s).error();
    OrtPtr<OrtCUDAProviderOptionsV2> cuda(raw);
    // Keys and values pair up by index, and the last argument of the update call is the number of
    // pairs. Adding a setting means extending both arrays and that count. HEURISTIC picks
    // convolution algorithms by a light search, where the exhaustive one benchmarks them and makes
    // the first run slower.
    const char* keys[] = {"cudnn_conv_algo_search"};
    const char* values[] = {"HEURISTIC"};
    if (auto s = ort_status(api.UpdateCUDAProviderOptions(cuda.get(), keys, values, 1)); !s) {
        return std::move(s).error();
    }
    if (auto s = ort_status(api.SessionOptionsAppendExecutionProvider_CUDA_V2(options->get(), cuda.get())); !s) {
        return std::move(s).error();
    }
    return commit_session(model, options->get());
}

// One attempt at a DirectML session; `attempt` only changes how the device is chosen. The caller's
// thread count has no parameter here: one intra-op thread is used, as the heavy work is on the
// device.
Result<OrtSessionHandle> open_directml_attempt(const ModelSource& model, const std::vector<DimOverride>& overrides,
                                               DirectMlAttempt attempt) {
    const OrtApi& api = ort_api();
    auto options = new_session_builder(overrides, 1u);
    if (!options) return std::move(options).error();
    // The DirectML provider does not support memory patterns or parallel execution, so both
    // settings are made before it is appended.
    if (auto s = ort_status(api.DisableMemPattern(options->get())); !s) return std::move(s).error();
    if (auto s = ort_status(api.SetSessionExecutionMode(options->get(), ORT_SEQUENTIAL)); !s) {
        return std::move(s).error();
    }
    // DeviceOptions passes two pairs, a performance preference and a device filter. Any other
    // attempt passes a single pair that names adapter 0. The count at the end of the call has to
    // follow the same choice, or the runtime would read past the shorter arrays.
    const bool any_device = attempt == DirectMlAttempt::DeviceOptions;
    const char* device_keys[] = {"performance_preference", "device_filter"};
    const char* device_values[] = {"high_performance", "any"};
    const char* adapter_keys[] = {"device_id"};
    const char* adapter_values[] = {"0"};
    if (auto s = ort_status(api.SessionOptionsAppendExecutionProvider(
            options->get(), "DML", any_device ? device_keys : adapter_keys,
            any_device ? device_values : adapter_values, any_device ? 2 : 1));
        !s) {
        return std::move(s).error();
    }
    return commit_session(model, options->get());
}

// Bounds the thread count to 2..16: 1 processor gives 2, 8 give 8 and 32 give 16.
// hardware_concurrency returns 0 when it cannot tell, and 4 is used then.
unsigned default_cpu_threads() {
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors == 0) return 4;
    return std::min(std::max(processors, 2u), 16u);
}

Result<OrtSessionHandle> open_cpu_session(const ModelSource& model, const std::vector<DimOverride>& overrides,
                                          std::optional<unsigned> intra_threads) {
    auto options = new_session_builder(overrides, intra_threads.value_or(default_cpu_threads()));
    if (!options) return std::move(options).error();
    // Threads waiting for work sleep instead of spinning: the encoder, the decoder and the other
    // sessions of the job run on the same processors, and a spinning thread takes theirs (and
    // loses its own whenever the machine is busy). A failure here too leaves a working session.
    if (auto s = ort_status(ort_api().AddSessionConfigEntry(options->get(), "session.intra_op.allow_spinning", "0"));
        !s) {
        log::warn("runtime threads keep spinning: " + s.error().message);
    }
    auto runtime = ort_runtime();
    if (!runtime) return runtime.error();
    // Without the arena the runtime returns tile buffers to the system. The provider's own
    // use_arena flag alone is not enough: the session option (on by default) still gives the CPU
    // allocator an arena, so both are turned off. A failure here still leaves a working session.
    (void)ort_status(ort_api().DisableCpuMemArena(options->get()));
    // The entry point may be null. The runtime adds its CPU provider to a session by itself, so
    // skipping this call still leaves one to run on. The 0 is the use_arena flag.
    if ((*runtime)->append_cpu_provider != nullptr) {
        (void)ort_status((*runtime)->append_cpu_provider(options->get(), 0));
    }
    return commit_session(model, options->get());
}

// Lists the names in model order. The run functions depend on that order: they bind the first
// input by its position and match output i with output_names[i].
Result<std::vector<std::string>> session_names(OrtSession* session, bool inputs) {
    const OrtApi& api = ort_api();
    OrtAllocator* allocator = nullptr;
    if (auto s = ort_status(api.GetAllocatorWithDefaultOptions(&allocator)); !s) return std::move(s).error();
    std::size_t count = 0;
    if (auto s = ort_status(inputs ? api.SessionGetInputCount(session, &count)
                                   : api.SessionGetOutputCount(session, &count));
        !s) {
        return std::move(s).error();
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto s = ort_status(inputs ? api.SessionGetInputName(session, i, allocator, &name)
                                       : api.SessionGetOutputName(session, i, allocator, &name));
            !s) {
            return std::move(s).error();
        }
        // Copied into a string first, because the runtime's buffer goes back to its allocator on
        // the next line.
        names.emplace_back(name);
        (void)ort_status(api.AllocatorFree(allocator, name));
    }
    return names;
}

std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

}  // namespace

Result<InferenceSession> load_session(const fs::path& model_path,
                                      std::optional<std::span<const std::uint8_t>> model_bytes,
                                      ExecutionProvider request, const std::vector<DimOverride>& overrides,
                                      std::optional<unsigned> intra_threads) {
    // Timing starts before the runtime is fetched, so the logged seconds include that step and any
    // failed opening attempts, as well as reading the names.
    const auto started = std::chrono::steady_clock::now();
    auto runtime = ort_runtime();
    if (!runtime) return runtime.error();
    const ModelSource model{model_path, model_bytes};
    // The openers capture this function's arguments and `model` by reference, so they may only be
    // called before it returns. None of them runs until open_with_fallback calls it.
    SessionOpeners openers{
        [&] { return open_cuda_session(model, overrides, intra_threads); },
        nullptr,
        [&] { return open_cpu_session(model, overrides, intra_threads); },
    };
    // Without DirectML in the runtime the opener stays empty, which is how open_with_fallback can
    // tell that it is unavailable.
    if ((*runtime)->has_directml) {
        openers.directml = [&](DirectMlAttempt attempt) { return open_directml_attempt(model, overrides, attempt); };
    }
    auto opened = open_with_fallback(request, model_path.string(), openers);
    if (!opened) return std::move(opened).error();

    InferenceSession result;
    // Both name lists are read while `opened` still owns the session, so an error here releases
    // it. It is moved into the result only once nothing further can fail.
    auto inputs = session_names(opened->session.get(), true);
    if (!inputs) return std::move(inputs).error();
    auto outputs = session_names(opened->session.get(), false);
    if (!outputs) return std::move(outputs).error();
    result.session = std::move(opened->session);
    result.input_names = std::move(*inputs);
    result.output_names = std::move(*outputs);
    // The provider that was actually opened, which may differ from the request; the log line below
    // reports this one.
    result.provider = opened->provider;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log::line("model loaded in " + format_seconds(seconds) + "s on " + std::string(provider_name(result.provider)) +
              ": " + model_path.string());
    return result;
}

// ---- runs ----

namespace {

// Formats a shape for error messages: {1, 3, 8, 8} becomes "[1, 3, 8, 8]".
std::string describe_shape(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Wraps the caller's values without a copy; the runtime only reads an input tensor.
Result<OrtPtr<OrtValue>> make_tensor(std::span<const float> data, const std::vector<std::int64_t>& shape) {
    // The shape {1, 3, 1080, 1920} needs 6,220,800 values. The count is checked before the runtime
    // sees the pointer, since a mismatch would let it read beyond the caller's data or ignore part
    // of it.
    std::uint64_t expected = 1;
    for (auto d : shape) expected *= static_cast<std::uint64_t>(d);
    if (data.size() != expected) {
        return make_error(ErrorCode::Invalid, "input of shape " + describe_shape(shape) + " needs " +
                                                  std::to_string(expected) + " values, got " +
                                                  std::to_string(data.size()));
    }
    const OrtApi& api = ort_api();
    OrtMemoryInfo* raw_info = nullptr;
    if (auto s = ort_status(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info)); !s) {
        return std::move(s).error();
    }
    OrtPtr<OrtMemoryInfo> info(raw_info);
    OrtValue* value = nullptr;
    // The tensor keeps the caller's pointer and does not own the memory, so `data` has to stay
    // alive and unchanged until the run is over. The length is given in bytes, not in values. The
    // cast is there only because the call takes a non-const pointer.
    if (auto s = ort_status(api.CreateTensorWithDataAsOrtValue(
            info.get(), const_cast<float*>(data.data()), data.size() * sizeof(float), shape.data(), shape.size(),
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
        !s) {
        return std::move(s).error();
    }
    return OrtPtr<OrtValue>(value);
}

// The first `count` values of a float output tensor, still owned by the runtime.
Result<std::span<const float>> float_output_view(OrtValue* value, const std::string& name) {
    // The span points into the tensor's own buffer and is valid only while `value` lives. Tensor
    // and element type are checked first, because the data pointer comes back untyped and is cast
    // to float below.
    const OrtApi& api = ort_api();
    int is_tensor = 0;
    if (auto s = ort_status(api.IsTensor(value, &is_tensor)); !s) return std::move(s).error();
    if (!is_tensor) return make_error(ErrorCode::Unsupported, "model output " + name + " is not a tensor");
    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto s = ort_status(api.GetTensorTypeAndShape(value, &raw_info)); !s) return std::move(s).error();
    OrtPtr<OrtTensorTypeAndShapeInfo> info(raw_info);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (auto s = ort_status(api.GetTensorElementType(info.get(), &type)); !s) return std::move(s).error();
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return make_error(ErrorCode::Unsupported, "model output " + name + " is not a float tensor");
    }
    std::size_t count = 0;
    if (auto s = ort_status(api.GetTensorShapeElementCount(info.get(), &count)); !s) return std::move(s).error();
    // An output without elements is a valid empty result, returned without asking for a data
    // pointer.
    if (count == 0) return std::span<const float>{};
    void* data = nullptr;
    if (auto s = ort_status(api.GetTensorMutableData(value, &data)); !s) return std::move(s).error();
    return std::span<const float>(static_cast<const float*>(data), count);
}

// The name is borrowed, from the session's input_names or from the static strings in
// frame_pair_inputs, and must last until the run ends. The tensor is owned.
struct Input {
    const std::string* name;
    OrtPtr<OrtValue> value;
};

// Runs with the given inputs and returns outputs [0, output_count) as the runtime holds them; only
// the run itself is timed.
Result<std::vector<OrtPtr<OrtValue>>> run_session_values(InferenceSession& session, std::vector<Input> inputs,
                                                         std::size_t output_count) {
    // Checked up front, because output_names is indexed up to output_count below.
    if (session.output_names.size() < output_count) {
        return make_error(ErrorCode::Invalid, "model has " + std::to_string(session.output_names.size()) +
                                                  " outputs, the run reads " + std::to_string(output_count));
    }
    // These arrays hold bare pointers into `inputs` and `session`. Taking `inputs` by value keeps
    // the tensors alive until the run has returned.
    std::vector<const char*> input_names;
    std::vector<const OrtValue*> input_values;
    for (const auto& in : inputs) {
        input_names.push_back(in.name->c_str());
        input_values.push_back(in.value.get());
    }
    std::vector<const char*> output_names;
    for (std::size_t i = 0; i < output_count; ++i) output_names.push_back(session.output_names[i].c_str());
    // Null entries ask the runtime to allocate the outputs itself.
    std::vector<OrtValue*> output_values(output_count, nullptr);

    const OrtApi& api = ort_api();
    const auto started = std::chrono::steady_clock::now();
    OrtStatus* status = api.Run(session.session.get(), nullptr, input_names.data(), input_values.data(),
                                input_names.size(), output_names.data(), output_count, output_values.data());
    const auto finished = std::chrono::steady_clock::now();
    // Ownership is taken before the status is looked at, so values already produced by a failing
    // run are released too.
    std::vector<OrtPtr<OrtValue>> owned;
    for (OrtValue* v : output_values) owned.emplace_back(v);
    if (auto s = ort_status(status); !s) return std::move(s).error();

    // Reached only after a successful run, so failed ones affect neither the total nor the count,
    // and the average total_ms / runs stays meaningful.
    session.total_ms += std::chrono::duration<double>(finished - started).count() * 1000.0;
    session.runs += 1;
    for (std::size_t i = 0; i < output_count; ++i) {
        if (!owned[i]) return make_error(ErrorCode::Other, "model gave no value for output " + session.output_names[i]);
    }
    return owned;
}

// The same with every output copied out.
Result<std::vector<std::vector<float>>> run_session(InferenceSession& session, std::vector<Input> inputs,
                                                    std::size_t output_count) {
    // Runs first and copies afterwards. The runtime's buffers are released on return, so until
    // then both they and the copies take up memory.
    auto owned = run_session_values(session, std::move(inputs), output_count);
    if (!owned) return std::move(owned).error();
    std::vector<std::vector<float>> results;
    for (std::size_t i = 0; i < output_count; ++i) {
        auto data = float_output_view((*owned)[i].get(), session.output_names[i]);
        if (!data) return std::move(data).error();
        results.emplace_back(data->begin(), data->end());
    }
    return results;
}

// Returns a pointer into the session's own list, so input_names must not change while it is in
// use.
Result<const std::string*> first_input(const InferenceSession& session) {
    if (session.input_names.empty()) return make_error(ErrorCode::Invalid, "model has no inputs");
    return &session.input_names.front();
}

std::int64_t dim(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// The first output of a run with one input bound by the first input's name, as the runtime holds it.
Result<OrtPtr<OrtValue>> run_first_value(InferenceSession& session, std::span<const float> data,
                                         const std::vector<std::int64_t>& shape) {
    // `tensor` only refers to `data`, but the run is finished before this function returns, so the
    // caller's buffer is needed no longer than the call. The output value is separate and can
    // outlive it.
    auto tensor = make_tensor(data, shape);
    if (!tensor) return std::move(tensor).error();
    auto name = first_input(session);
    if (!name) return std::move(name).error();
    std::vector<Input> inputs;
    inputs.push_back({*name, std::move(*tensor)});
    auto owned = run_session_values(session, std::move(inputs), 1);
    if (!owned) return std::move(owned).error();
    return std::move(owned->front());
}

Result<std::vector<float>> run_one_input(InferenceSession& session, std::span<const float> data,
                                         const std::vector<std::int64_t>& shape) {
    auto value = run_first_value(session, data, shape);
    if (!value) return std::move(value).error();
    auto view = float_output_view(value->get(), session.output_names.front());
    if (!view) return std::move(view).error();
    // Copied here because `value` releases the buffer behind the view on return.
    return std::vector<float>(view->begin(), view->end());
}

// `t` is a reference on purpose: its tensor wraps the address of the float, and a by-value
// parameter would be gone before the run. Both callers pass their own parameter, which lives until
// their run is done.
Result<std::vector<Input>> frame_pair_inputs(std::span<const float> first, std::span<const float> second,
                                             const float& t, std::uint64_t width, std::uint64_t height) {
    // Static because each Input keeps a pointer to its name after this function has returned. The
    // names must match the model's inputs exactly, as binding here goes by name, not by position.
    static const std::string kFirst = "img0", kSecond = "img1", kTimestep = "timestep";
    const std::vector<std::int64_t> shape{1, 3, dim(height), dim(width)};
    auto a = make_tensor(first, shape);
    if (!a) return std::move(a).error();
    auto b = make_tensor(second, shape);
    if (!b) return std::move(b).error();
    // Four dimensions of 1 multiply to one value, which matches the span of length 1.
    auto step = make_tensor(std::span<const float>(&t, 1), {1, 1, 1, 1});
    if (!step) return std::move(step).error();
    std::vector<Input> inputs;
    inputs.push_back({&kFirst, std::move(*a)});
    inputs.push_back({&kSecond, std::move(*b)});
    inputs.push_back({&kTimestep, std::move(*step)});
    return inputs;
}

}  // namespace

// `data` is planar, one whole colour plane after another, unlike the interleaved values of Image.
// Width comes before height in the arguments, but the shape puts height first.
Result<std::vector<float>> run_model(InferenceSession& session, std::span<const float> data, std::uint64_t width,
                                     std::uint64_t height) {
    // The first input in model order is the one bound, whatever its name.
    return run_one_input(session, data, {1, 3, dim(height), dim(width)});
}

// Lends the first output to `use` without copying it. The span dies with `value` when this
// function returns, so `use` must finish with it or copy what it needs. Its status becomes the
// result.
Status run_model_view(InferenceSession& session, std::span<const float> data, std::uint64_t width,
                      std::uint64_t height, const OutputView& use) {
    auto value = run_first_value(session, data, {1, 3, dim(height), dim(width)});
    if (!value) return std::move(value).error();
    auto view = float_output_view(value->get(), session.output_names.front());
    if (!view) return std::move(view).error();
    return use(*view);
}

// The three dimensions go into the shape in the order given, with no swap of width and height as
// in run_model.
Result<std::vector<float>> run_model_named(InferenceSession& session, std::span<const float> data, std::uint64_t d1,
                                           std::uint64_t d2, std::uint64_t d3) {
    return run_one_input(session, data, {1, dim(d1), dim(d2), dim(d3)});
}

Result<NamedOutputs> run_model_outputs(InferenceSession& session, std::span<const float> data,
                                       std::uint64_t channels, std::uint64_t width, std::uint64_t height) {
    auto tensor = make_tensor(data, {1, dim(channels), dim(height), dim(width)});
    if (!tensor) return std::move(tensor).error();
    auto name = first_input(session);
    if (!name) return std::move(name).error();
    std::vector<Input> inputs;
    inputs.push_back({*name, std::move(*tensor)});
    // Asks for as many outputs as the model has names, so the results line up index by index with
    // output_names in the loop below.
    auto outputs = run_session(session, std::move(inputs), session.output_names.size());
    if (!outputs) return std::move(outputs).error();
    NamedOutputs named;
    for (std::size_t i = 0; i < outputs->size(); ++i) {
        named.emplace_back(session.output_names[i], std::move((*outputs)[i]));
    }
    return named;
}

Result<std::vector<float>> run_frame_pair(InferenceSession& session, std::span<const float> first,
                                          std::span<const float> second, float t, std::uint64_t width,
                                          std::uint64_t height) {
    auto inputs = frame_pair_inputs(first, second, t, width, height);
    if (!inputs) return std::move(inputs).error();
    // Requests only the first output, even when the model has more.
    auto outputs = run_session(session, std::move(*inputs), 1);
    if (!outputs) return std::move(outputs).error();
    return std::move(outputs->front());
}

Result<std::pair<std::vector<float>, std::vector<float>>> run_frame_pair_two_outputs(
    InferenceSession& session, std::span<const float> first, std::span<const float> second, float t,
    std::uint64_t width, std::uint64_t height) {
    auto inputs = frame_pair_inputs(first, second, t, width, height);
    if (!inputs) return std::move(inputs).error();
    // Results are taken by position. A model cut by rewrite_flow_outputs lists the flow first and
    // the mask second, so the pair comes back in that order. A model with fewer than two outputs
    // fails before the run.
    auto outputs = run_session(session, std::move(*inputs), 2);
    if (!outputs) return std::move(outputs).error();
    return std::pair{std::move((*outputs)[0]), std::move((*outputs)[1])};
}

}  // namespace qrv::engine

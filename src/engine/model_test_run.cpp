/*
 * Opens a model in a plain ONNX Runtime session, describes its inputs and outputs as text, and
 * runs it once per call on float data. open creates the session and fills the two descriptor lists
 * through describe; run_first then takes the names of the first input and first output from those
 * lists. Session options stay at the runtime's defaults, with no provider added, so the model runs
 * on the CPU. Runtime objects are held in owning handles, so an early error return releases what
 * was already created.
 */
#include "engine/model_test_run.h"

#include "engine/inference_session.h"
#include "engine/ort_runtime.h"

namespace qrv::engine {
namespace {

// Types outside the list keep their numeric ONNX code, so a string tensor reads "element type 8".
std::string element_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "float64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
        default: return "element type " + std::to_string(static_cast<int>(type));
    }
}

// Builds one descriptor for either side of the model; the flag only selects which pair of runtime
// calls is used. A typical type text is "float32 [1, 3, H, ?]".
Result<TensorInfo> describe(OrtSession* session, std::size_t index, bool input) {
    const OrtApi& api = ort_api();
    OrtAllocator* allocator = nullptr;
    if (auto s = ort_status(api.GetAllocatorWithDefaultOptions(&allocator)); !s) return s.error();
    char* name = nullptr;
    if (auto s = ort_status(input ? api.SessionGetInputName(session, index, allocator, &name)
                                  : api.SessionGetOutputName(session, index, allocator, &name));
        !s) {
        return s.error();
    }
    // The name is copied here because the runtime's string goes back to its allocator right after.
    TensorInfo info{name, ""};
    (void)ort_status(api.AllocatorFree(allocator, name));
    OrtTypeInfo* type_info = nullptr;
    if (auto s = ort_status(input ? api.SessionGetInputTypeInfo(session, index, &type_info)
                                  : api.SessionGetOutputTypeInfo(session, index, &type_info));
        !s) {
        return s.error();
    }
    // This pointer is a view into type_info and is not released itself. It stays null for
    // sequences, maps and other non-tensor types.
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    if (ort_status(api.CastTypeInfoToTensorInfo(type_info, &tensor)) && tensor != nullptr) {
        ONNXTensorElementDataType element{};
        // A scalar has rank 0 and ends up as "float32 []".
        std::size_t rank = 0;
        (void)ort_status(api.GetTensorElementType(tensor, &element));
        (void)ort_status(api.GetDimensionsCount(tensor, &rank));
        std::vector<std::int64_t> dims(rank);
        // The runtime fills in pointers to names it owns, so they are read before type_info is
        // released.
        std::vector<const char*> symbols(rank, nullptr);
        (void)ort_status(api.GetDimensions(tensor, dims.data(), rank));
        (void)ort_status(api.GetSymbolicDimensions(tensor, symbols.data(), rank));
        info.type = element_name(element) + " [";
        for (std::size_t d = 0; d < rank; ++d) {
            if (d) info.type += ", ";
            // A negative size marks a dimension the model leaves open. Its symbolic name is shown
            // if it has one, otherwise "?": sizes 1, -1, -1 with the names "", "H", "" give "1, H,
            // ?".
            info.type += dims[d] >= 0 ? std::to_string(dims[d]) : (symbols[d] && *symbols[d] ? symbols[d] : "?");
        }
        info.type += "]";
    } else {
        info.type = "non-tensor";
    }
    api.ReleaseTypeInfo(type_info);
    return info;
}

}  // namespace

// Keeps the session handle out of the class declaration.
struct PlainModel::Impl {
    OrtSessionHandle session;
};

// These members are defined here, after Impl, because destroying the Impl that impl_ owns needs
// the complete type.
PlainModel::PlainModel(PlainModel&&) noexcept = default;
PlainModel& PlainModel::operator=(PlainModel&&) noexcept = default;
PlainModel::~PlainModel() = default;

Result<PlainModel> PlainModel::open(const std::filesystem::path& path) {
    // Nothing else can work without the runtime, so its error is returned before any API call.
    // describe relies on this order, as it uses ort_api() without a check.
    auto runtime = ort_runtime();
    if (!runtime) return runtime.error();
    const OrtApi& api = *(*runtime)->api;
    OrtSessionOptions* raw_options = nullptr;
    if (auto s = ort_status(api.CreateSessionOptions(&raw_options)); !s) return s.error();
    // The options are needed only while the session is created and are released when open returns.
    OrtPtr<OrtSessionOptions> options(raw_options);
    OrtSession* session = nullptr;
    if (auto s = ort_status(api.CreateSession((*runtime)->env, path.c_str(), options.get(), &session)); !s) {
        return s.error();
    }
    PlainModel model;
    model.impl_ = std::make_unique<Impl>();
    // Ownership passes to the model before the next call that can fail, so each error return below
    // closes the session.
    model.impl_->session.reset(session);
    std::size_t inputs = 0, outputs = 0;
    if (auto s = ort_status(api.SessionGetInputCount(session, &inputs)); !s) return s.error();
    if (auto s = ort_status(api.SessionGetOutputCount(session, &outputs)); !s) return s.error();
    // Descriptors are stored in model order, which is what makes element 0 the first input in
    // run_first.
    for (std::size_t i = 0; i < inputs; ++i) {
        auto info = describe(session, i, true);
        if (!info) return info.error();
        model.inputs_.push_back(std::move(*info));
    }
    for (std::size_t i = 0; i < outputs; ++i) {
        auto info = describe(session, i, false);
        if (!info) return info.error();
        model.outputs_.push_back(std::move(*info));
    }
    return model;
}

// The shape must describe the data: {1, 3, 64, 64} needs 12288 floats. The runtime refuses a shape
// that needs more than the buffer holds.
Result<TestRunOutput> PlainModel::run_first(std::span<const float> data, const std::vector<std::int64_t>& shape) {
    if (inputs_.empty()) return make_error(ErrorCode::Invalid, "the model has no inputs");
    if (outputs_.empty()) return make_error(ErrorCode::Invalid, "the model has no outputs");
    const OrtApi& api = ort_api();
    OrtMemoryInfo* raw_memory = nullptr;
    if (auto s = ort_status(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory)); !s) {
        return s.error();
    }
    OrtPtr<OrtMemoryInfo> memory(raw_memory);
    OrtValue* raw_input = nullptr;
    // The tensor wraps the caller's buffer without copying, so data must stay valid until Run
    // returns. The cast is there because the API takes a non-const pointer.
    if (auto s = ort_status(api.CreateTensorWithDataAsOrtValue(
            memory.get(), const_cast<float*>(data.data()), data.size() * sizeof(float), shape.data(), shape.size(),
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input));
        !s) {
        return s.error();
    }
    OrtPtr<OrtValue> input(raw_input);
    // These pointers borrow from the descriptor lists, which do not change during the run.
    const char* input_names[] = {inputs_[0].name.c_str()};
    const char* output_names[] = {outputs_[0].name.c_str()};
    // A null output asks the runtime to allocate the tensor; the handle below then owns it.
    OrtValue* raw_output = nullptr;
    if (auto s = ort_status(api.Run(impl_->session.get(), nullptr, input_names, &raw_input, 1, output_names, 1,
                                    &raw_output));
        !s) {
        return s.error();
    }
    OrtPtr<OrtValue> output(raw_output);
    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto s = ort_status(api.GetTensorTypeAndShape(output.get(), &raw_info)); !s) return s.error();
    OrtPtr<OrtTensorTypeAndShapeInfo> info(raw_info);
    ONNXTensorElementDataType element{};
    std::size_t rank = 0, count = 0;
    (void)ort_status(api.GetTensorElementType(info.get(), &element));
    // Checked before the buffer is read as floats, since elements of another type would be
    // misread. An element type left undefined is refused here too.
    if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return make_error(ErrorCode::Invalid, "the first output is not a float tensor");
    }
    (void)ort_status(api.GetDimensionsCount(info.get(), &rank));
    (void)ort_status(api.GetTensorShapeElementCount(info.get(), &count));
    TestRunOutput result;
    // GetDimensions writes rank entries, so the vector must have that size first.
    result.shape.resize(rank);
    (void)ort_status(api.GetDimensions(info.get(), result.shape.data(), rank));
    float* values = nullptr;
    if (auto s = ort_status(api.GetTensorMutableData(output.get(), reinterpret_cast<void**>(&values))); !s) {
        return s.error();
    }
    // The values lie in memory owned by the output tensor, which is released on return, so they
    // are copied out. A scalar output has an empty shape and one value.
    result.values.assign(values, values + count);
    return result;
}

}  // namespace qrv::engine

#pragma once
// The ONNX Runtime library, loaded at run time once per process, and its process-wide
// environment "default" in which every session is created. Engine-internal: the rest of the
// program sees only InferenceSession.

#include <onnxruntime_c_api.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "base/result.h"
#include "platform/shared_library.h"

namespace qrv::engine {

struct OrtRuntime {
    platform::Library library;
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;  // owned: released before the library is unloaded
    // The library's own "append the CPU provider" entry (absent in a library without it).
    OrtStatus* (*append_cpu_provider)(OrtSessionOptions*, int use_arena) = nullptr;
    // Whether the library was built with DirectML (the Windows builds; never the Linux ones).
    bool has_directml = false;

    explicit OrtRuntime(platform::Library loaded) : library(std::move(loaded)) {}
    OrtRuntime(OrtRuntime&&) = delete;
    ~OrtRuntime();
};

// The library named by ORT_DYLIB_PATH, else the one found beside the program; loaded and its
// environment created on first use. Later calls give the same runtime, or the same error.
// Thread-safe.
[[nodiscard]] Result<const OrtRuntime*> ort_runtime();

// The loaded API; only valid once ort_runtime() succeeded (any ORT object proves that).
[[nodiscard]] const OrtApi& ort_api() noexcept;

// Converts a status into an error with ONNX Runtime's own text and releases it; null is success.
[[nodiscard]] Status ort_status(OrtStatus* status);

// Releases ONNX Runtime objects; used as unique_ptr deleters.
struct OrtRelease {
    void operator()(OrtSessionOptions* p) const noexcept { ort_api().ReleaseSessionOptions(p); }
    void operator()(OrtValue* p) const noexcept { ort_api().ReleaseValue(p); }
    void operator()(OrtMemoryInfo* p) const noexcept { ort_api().ReleaseMemoryInfo(p); }
    void operator()(OrtTensorTypeAndShapeInfo* p) const noexcept { ort_api().ReleaseTensorTypeAndShapeInfo(p); }
    void operator()(OrtCUDAProviderOptionsV2* p) const noexcept { ort_api().ReleaseCUDAProviderOptions(p); }
};
template <typename T>
using OrtPtr = std::unique_ptr<T, OrtRelease>;

}  // namespace qrv::engine

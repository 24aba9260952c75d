/*
 * Finds and loads the ONNX Runtime shared library, asks it for the API table of the version the
 * program was built against, and creates the environment. ort_runtime() runs load_runtime() a
 * single time and keeps the outcome, whether runtime or error, for later calls. The API pointer
 * goes into g_api as the last step of a successful load. ort_api() reads it from there, and
 * ort_status() does so for a non-null status, so ort_runtime() must have succeeded first.
 */
#include "engine/ort_runtime.h"

#include <atomic>
#include <string>

#include "platform/process.h"
#include "settings/onnxruntime_locator.h"

namespace qrv::engine {
namespace fs = std::filesystem;

namespace {
std::atomic<const OrtApi*> g_api{nullptr};

Result<fs::path> library_path() {
    if (auto found = settings::onnxruntime_library_path(platform::executable_dir())) return *found;
    return make_error(ErrorCode::NotFound,
                      "ONNX Runtime library not found beside the program (set ORT_DYLIB_PATH)");
}

Result<std::unique_ptr<OrtRuntime>> load_runtime() {
    auto path = library_path();
    if (!path) return std::move(path).error();
    fs::path absolute = path->is_absolute() ? *path : fs::absolute(*path);
    auto library = platform::Library::open(absolute);
    if (!library) return std::move(library).error().context("cannot load ONNX Runtime from " + absolute.string());
    auto get_api_base = library->symbol<const OrtApiBase*()>("OrtGetApiBase");
    if (!get_api_base) return std::move(get_api_base).error().context("not an ONNX Runtime library: " + absolute.string());
    const OrtApiBase* base = (*get_api_base)();
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (api == nullptr) {
        return make_error(ErrorCode::Unsupported,
                          "ONNX Runtime at " + absolute.string() + " (version " +
                              (base ? base->GetVersionString() : "unknown") + ") does not offer API version " +
                              std::to_string(ORT_API_VERSION));
    }
    auto runtime = std::make_unique<OrtRuntime>(std::move(*library));
    runtime->api = api;
    if (auto append = runtime->library.symbol<OrtStatus*(OrtSessionOptions*, int)>(
            "OrtSessionOptionsAppendExecutionProvider_CPU")) {
        runtime->append_cpu_provider = *append;
    }
    // A library built without DirectML has no DirectML provider interface at all.
    const void* dml_api = nullptr;
    // A failed lookup is an ordinary answer here, not a load error, but the status it returns
    // still has to be released.
    OrtStatus* lookup = api->GetExecutionProviderApi("DML", ORT_API_VERSION, &dml_api);
    if (lookup != nullptr) api->ReleaseStatus(lookup);
    runtime->has_directml = lookup == nullptr && dml_api != nullptr;
    // ort_status() cannot be used here: it goes through ort_api(), and g_api is still null. The
    // message belongs to the status, so it is copied before the release.
    if (OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "default", &runtime->env)) {
        std::string text = api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        return make_error(ErrorCode::Other, std::move(text)).context("cannot create the ONNX Runtime environment");
    }
    // Published only for a runtime that stays loaded for the rest of the process.
    g_api.store(api);
    return runtime;
}
}  // namespace

// The body runs before the members are destroyed, so the library's code is still loaded for
// ReleaseEnv. env is still null when its creation failed.
OrtRuntime::~OrtRuntime() {
    if (env != nullptr && api != nullptr) api->ReleaseEnv(env);
}

Result<const OrtRuntime*> ort_runtime() {
    static const Result<std::unique_ptr<OrtRuntime>> loaded = load_runtime();
    if (!loaded) return loaded.error();
    return loaded->get();
}

const OrtApi& ort_api() noexcept {
    const OrtApi* api = g_api.load();
    QRV_CHECK(api != nullptr);
    return *api;
}

Status ort_status(OrtStatus* status) {
    if (status == nullptr) return {};
    const OrtApi& api = ort_api();
    std::string text = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return make_error(ErrorCode::Other, std::move(text));
}

}  // namespace qrv::engine

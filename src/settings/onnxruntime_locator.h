#pragma once
// Finds the ONNX Runtime library beside the program and names it in ORT_DYLIB_PATH, which the
// inference code dlopens. Runs once, at start-up, on the main thread, before anything touches
// ONNX Runtime (it changes the process environment).

#include <filesystem>
#include <optional>

namespace qrv::settings {

// ORT_DYLIB_PATH when set (not empty, valid UTF-8) is used unchanged; otherwise the library is searched in
// the executable's folder, its "runtime", "../Frameworks" and "../Resources" subfolders and the
// first hit is put into ORT_DYLIB_PATH. Never fails.
void setup_onnxruntime();
// The same with the search starting at `base` instead of the executable's folder.
void setup_onnxruntime_from(const std::filesystem::path& base);

// The search itself, from `base` (the executable's folder): libonnxruntime.so, then the first
// listed entry named libonnxruntime.so.* (ASCII case ignored), in each folder in turn. Only
// existing regular files (links followed) count.
[[nodiscard]] std::optional<std::filesystem::path> find_onnxruntime_library(
    const std::filesystem::path& base);

// The one answer to "which library": ORT_DYLIB_PATH when set, not empty and valid UTF-8, else the
// search from `base`; nothing when neither gives one.
[[nodiscard]] std::optional<std::filesystem::path> onnxruntime_library_path(const std::filesystem::path& base);

}  // namespace qrv::settings

/*
 * Picks one ONNX Runtime library file and publishes its path through the process environment. A
 * usable path already in ORT_DYLIB_PATH comes first; failing that, four folders derived from a
 * base folder are tried in a fixed order, each by exact name and then by versioned name. A
 * fruitless search leaves the environment unchanged.
 */
#include "settings/onnxruntime_locator.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/utf8.h"
#include "platform/process.h"

namespace qrv::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryName = "libonnxruntime.so";
constexpr std::string_view kVersionedPrefix = "libonnxruntime.so.";

bool names_regular_file(const fs::path& path) {
    // The error_code form makes a missing or unreadable path count as no match instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows links
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

std::optional<fs::path> find_in_folder(const fs::path& folder) {
    if (auto exact = folder / kLibraryName; names_regular_file(exact)) return exact;
    // Versioned names (libonnxruntime.so.1, libonnxruntime.so.1.30.0); provider libraries are
    // named libonnxruntime_providers_*.so and never match the prefix.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        // Listing order is unspecified, so with both .so.1 and .so.1.30.0 present either may win.
        if (starts_with_ignoring_ascii_case(name, kVersionedPrefix) && names_regular_file(it->path())) {
            return it->path();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_onnxruntime_library(const fs::path& base) {
    // One folder is finished before the next begins, so a versioned library in base beats the
    // exact name in runtime.
    for (const fs::path& folder : {base, base / "runtime", base / ".." / "Frameworks", base / ".." / "Resources"}) {
        if (auto found = find_in_folder(folder)) return found;
    }
    return std::nullopt;
}

namespace {
std::optional<fs::path> named_library() {
    const char* given = std::getenv("ORT_DYLIB_PATH");
    if (given == nullptr || *given == '\0' || !is_valid_utf8(given)) return std::nullopt;
    return fs::path(given);
}
}  // namespace

std::optional<fs::path> onnxruntime_library_path(const fs::path& base) {
    if (auto named = named_library()) return named;
    // An empty base becomes ".", since an empty path cannot be listed and dlopen searches the
    // system folders for a name without a slash.
    return find_onnxruntime_library(base.empty() ? fs::path(".") : base);
}

void setup_onnxruntime_from(const fs::path& base) {
    // Set and readable: used as it is, no search. The library folder needs no registering here:
    // dlopen of a path finds the library's own dependencies through its RUNPATH.
    if (const char* given = std::getenv("ORT_DYLIB_PATH"); given && is_valid_utf8(given)) return;
    // Overwriting matters when the variable holds invalid UTF-8, which the lookup passes over.
    // setenv copies the text, so found need not outlive the call.
    if (auto found = onnxruntime_library_path(base)) ::setenv("ORT_DYLIB_PATH", found->c_str(), 1);
}

void setup_onnxruntime() { setup_onnxruntime_from(platform::executable_dir()); }

}  // namespace qrv::settings

#pragma once
// What makes a folder a Qorvin bundle, the only kind of folder an update may replace whole.
// The build writes qorvin-bundle.json into the program's folder and every update carries one:
//
//   {"bundle":"Qorvin","files":["qrv","qrv_cli","runtime/libonnxruntime.so.1", ...]}
//
// A listed path owns itself and, when it is a folder, everything in it; the folders on the way to
// a listed path belong to the bundle too. The marker owns itself.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qrv::update {

inline constexpr std::string_view kBundleMarkerName = "qorvin-bundle.json";
inline constexpr std::string_view kBundleName = "Qorvin";

struct BundleMarker {
    std::vector<std::string> files;  // paths relative to the bundle's folder, "/"-separated
};

// Reads a marker's text. Fails (Parse) with a short reason: not JSON, `bundle` not kBundleName,
// `files` not a list of texts, or a path that is empty, absolute, or has an empty, "." or ".."
// part. Other keys are ignored. Pure.
[[nodiscard]] Result<BundleMarker> parse_bundle_marker(std::string_view text);

// Succeeds when `folder` is a bundle whose marker lists `program_name` and owns every entry in the
// folder (links are not followed). Otherwise fails (Invalid) with the reason as a clause about the
// folder, fit to follow a colon: "it has no qorvin-bundle.json", "its qorvin-bundle.json does not
// list qrv", "its qorvin-bundle.json is not valid (...)", "it holds notes.txt and todo.md, which
// its qorvin-bundle.json does not list", "it cannot be read (OS error)". Reads only; blocking;
// any thread.
[[nodiscard]] Status check_bundle_folder(const std::filesystem::path& folder,
                                         const std::filesystem::path& program_name);

}  // namespace qrv::update

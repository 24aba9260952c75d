#pragma once
// One of the program's own files (prefs.json, project.json) that is there but cannot be used is
// moved out of the way before the next save could replace it, and reported once.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qrv::platform {

// Renames `file` itself (a link is moved, never its target) to the first free name of
// "<stem>.corrupt<ext>", "<stem>.corrupt-2<ext>", ... beside it. The name is taken exclusively: an
// entry already there, even a dangling link, is never replaced. The new path, or the OS error
// (NotFound when `file` is gone). Thread-safe.
[[nodiscard]] Result<std::filesystem::path> keep_aside(const std::filesystem::path& file);

// A failed read_regular_file of `file`: nothing for a missing file; a lasting fault (not a regular
// file, too large, no permission) moves the file aside like report_invalid_file, "<name> cannot be
// read (<reason>); kept as <new name>"; a passing one (out of descriptors, an I/O error) is logged
// and the file left where it is.
void report_read_fault(const std::filesystem::path& file, const Error& error);

// `file` holds what it should not: it is moved aside with keep_aside and one line is logged,
// "<name> <problem>; kept as <new name>" (`problem` cut to one short line), or why it could not be
// moved. Nothing is logged when the file is already gone: another reader moved and reported it.
void report_invalid_file(const std::filesystem::path& file, std::string_view problem);

}  // namespace qrv::platform

#pragma once
// What the tools beside the program can do (the containers ffprobe reads, the encoder ffmpeg's test
// encodes chose), asked once and kept between runs in the data folder's "tool-facts.json" for as
// long as the tool is the very same file (path, device, inode, size, change times) and the computer
// has not been started again. A file that does not read exactly as written here (another version,
// a field missing or of another kind, not the user's own or writable by others) is ignored and
// written anew.
// The key guards against another tool and a restart only: an update of the libraries or drivers
// the tool loads, an unplugged graphics card, or another machine sharing the data folder changes
// neither. So a kept fact only saves asking and never makes a run fail that asking would let
// succeed: a kept hardware encoder is confirmed by its test encode before it is used, an encoder
// that fails to open in a real encode is forgotten and chosen again, and a kept container list that
// refuses a source's own container is asked of the tool again.
//
//   media::keep_tool_facts_in(app_data);  // the front end, once at start
//   if (auto kept = kept_tool_fact(tool, "readable_formats")) ...;  // else ask, then keep_tool_fact

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::media {

// Where the facts are kept from now on: `folder`/tool-facts.json (the folder is made private when
// missing). Without a call, or after one with an empty path, nothing is kept or read (tests,
// benches). Thread-safe.
void keep_tool_facts_in(const std::filesystem::path& folder);

// The fact `name` kept for the tool program `tool` in its present state; nothing when none is kept
// or the tool changed. Reads the file at most once per process. Thread-safe; may block on the file.
[[nodiscard]] std::optional<std::string> kept_tool_fact(const std::filesystem::path& tool, std::string_view name);

// Keeps `value` as the fact `name` of `tool` as it is now, beside the other facts of the file (those
// of another start of the computer are dropped). The file is replaced whole (write_file_atomic); a
// failure is logged and otherwise ignored: the next run asks the tool again. Thread-safe; blocks.
void keep_tool_fact(const std::filesystem::path& tool, std::string_view name, const std::string& value);

// Drops the fact `name` of `tool` (one found untrue), the file rewritten as keep_tool_fact does;
// nothing is written when none is kept. Thread-safe; blocks.
void forget_tool_fact(const std::filesystem::path& tool, std::string_view name);

}  // namespace qrv::media

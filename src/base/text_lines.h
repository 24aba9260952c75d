#pragma once
// Lines of a tool's or a system file's text.

#include <string_view>
#include <vector>

namespace qrv {

// The lines of `text`, each without its "\n" and one "\r" before it; a final "\n" starts no further
// line. The views point into `text`. Pure.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace qrv

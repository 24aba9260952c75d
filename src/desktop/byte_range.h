#pragma once
// What the Range field of a media request asks of a file: the whole file, one span of it, or
// nothing that can be served. Pure and thread-safe.
//
//   answer_range("bytes=5-9", 20) -> {Span, first 5, count 5}

#include <cstdint>
#include <optional>
#include <string>

namespace qrv::desktop {

struct RangeAnswer {
    enum class Kind { Whole, Span, Unsatisfiable } kind = Kind::Whole;
    std::uint64_t first = 0;  // Span only
    std::uint64_t count = 0;  // Span only; at least 1
};

// For a file of `size` bytes: Whole without a field and for several ranges (answered as if none
// were asked for, as HTTP allows); Span for one range that starts inside the file ("bytes=5-9",
// "bytes=15-", "bytes=-3", unit in any case, its end cut to the file's); Unsatisfiable for a field
// that does not parse, and for one range that starts at or past the end (also any range of an
// empty file).
[[nodiscard]] RangeAnswer answer_range(const std::optional<std::string>& field, std::uint64_t size);

}  // namespace qrv::desktop

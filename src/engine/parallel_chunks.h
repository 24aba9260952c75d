#pragma once
// Per-value work spread over the processors: a buffer is cut into large consecutive chunks and
// each chunk runs on a thread of its own, started and joined within the call.

#include <cstddef>
#include <functional>

namespace qrv::engine {

// Values every chunk holds at least, so small frames run on few threads.
inline constexpr std::size_t kMinChunkValues = 65536;

// The processor count the system reports, 4 when it reports none. Read afresh on each call.
[[nodiscard]] unsigned processor_count() noexcept;

// max(ceil(value_count / processors), kMinChunkValues); processors 0 counts as 4.
[[nodiscard]] std::size_t chunk_length(std::size_t value_count, unsigned processors) noexcept;

// Cuts a destination of `destination_length` and a source of `source_length` values into pieces
// of `chunk` values (the last may be shorter) and calls body(offset, length) once per piece pair
// on a thread of its own, length being the common part of the pair. Blocks until every piece is
// done. A thread that cannot be started runs its piece on the calling thread instead.
void run_chunked(std::size_t destination_length, std::size_t source_length, std::size_t chunk,
                 const std::function<void(std::size_t offset, std::size_t length)>& body);

// Rows [0, rows) of `row_values` values each, cut into runs of whole rows holding about
// chunk_length() values, and body(first_row, row_count) called once per run as run_chunked does.
void run_rows_chunked(std::size_t rows, std::size_t row_values,
                      const std::function<void(std::size_t first_row, std::size_t row_count)>& body);

}  // namespace qrv::engine

/*
 * Splits work on large buffers into consecutive pieces and runs each piece on a short-lived
 * thread. run_rows_chunked() picks a piece size in whole rows through chunk_length() and hands
 * over to run_chunked(), which starts the threads and joins them before it returns.
 */
#include "engine/parallel_chunks.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/thread_name.h"

namespace qrv::engine {

unsigned processor_count() noexcept {
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 4 : reported;
}

std::size_t chunk_length(std::size_t value_count, unsigned processors) noexcept {
    const std::size_t p = processors == 0 ? 4 : processors;
    // Rounds up, so there are never more pieces than processors. With 8 processors, 1,000,000
    // values give 125,000 per chunk, while 100,000 values give the minimum of 65,536 and so two
    // pieces.
    return std::max((value_count + p - 1) / p, kMinChunkValues);
}

void run_chunked(std::size_t destination_length, std::size_t source_length, std::size_t chunk,
                 const std::function<void(std::size_t offset, std::size_t length)>& body) {
    // One more than the longer length makes a single piece, and keeps the divisor above 0 even
    // when both lengths are 0.
    if (chunk == 0) chunk = std::max(destination_length, source_length) + 1;
    const std::size_t pieces =
        std::min((destination_length + chunk - 1) / chunk, (source_length + chunk - 1) / chunk);
    // The jthreads join when this vector is destroyed, so `body`, captured by reference, outlives
    // every thread, also when an exception leaves the function.
    std::vector<std::jthread> threads;
    threads.reserve(pieces);
    for (std::size_t j = 0; j < pieces; ++j) {
        const std::size_t offset = j * chunk;
        const std::size_t length =
            std::min(std::min(chunk, destination_length - offset), std::min(chunk, source_length - offset));
        try {
            threads.emplace_back([&body, offset, length] {
                platform::set_current_thread_name("qrv-chunk");
                body(offset, length);
            });
        } catch (const std::system_error&) {
            body(offset, length);
        }
    }
}

void run_rows_chunked(std::size_t rows, std::size_t row_values,
                      const std::function<void(std::size_t first_row, std::size_t row_count)>& body) {
    if (rows == 0) return;
    const std::size_t per_row = std::max<std::size_t>(row_values, 1);
    // Example: 1080 rows of 5760 values on 8 processors give 777,600 values per chunk, hence 135
    // rows. A row longer than a chunk still counts as one whole row.
    const std::size_t chunk_rows = std::max<std::size_t>(1, chunk_length(rows * per_row, processor_count()) / per_row);
    run_chunked(rows, rows, chunk_rows, body);
}

}  // namespace qrv::engine

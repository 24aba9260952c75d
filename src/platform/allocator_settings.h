#pragma once
// jemalloc's settings for the programs and the tests (see allocator_settings_linux.cpp), also
// given to a preloaded jemalloc by the allocator benchmark.

namespace qrv::platform {

inline constexpr const char* kAllocatorSettings =
    "narenas:1,oversize_threshold:0,dirty_decay_ms:-1,muzzy_decay_ms:-1";

}  // namespace qrv::platform

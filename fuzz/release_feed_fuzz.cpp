// releases.json as the update server (or anyone on the way to it) may send it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/feed.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto feed = qrv::update::read_feed(body);
    if (!feed) return 0;
    for (const auto& release : feed->releases) {
        (void)qrv::update::release_json(release);
        (void)qrv::update::version_newer(release.version, feed->latest);
        (void)qrv::update::feed_time_to_unix(release.date);
    }
    return 0;
}

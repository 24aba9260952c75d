/*
 * Builds UUID text from 16 random bytes, overwriting the bits that carry version and variant and,
 * for version 7, the first six bytes with the time.
 */
#include "base/uuid.h"

#include <cstdint>

#include "base/digest.h"

namespace qrv {
namespace {
std::string format_uuid(std::string bytes) {
    const std::string hex = to_hex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}
}  // namespace

std::string uuid_v4() {
    std::string bytes = random_bytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    // Six random bits stay and the top two become 10, so the fourth group starts with 8, 9, a or
    // b.
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    return format_uuid(std::move(bytes));
}

std::string uuid_v7(std::chrono::system_clock::time_point now) {
    std::string bytes = random_bytes(16);
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    // The most significant byte goes first so that the text sorts by time: i = 0 takes bits 40 to
    // 47, i = 5 the lowest eight.
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<char>((ms >> (40 - 8 * i)) & 0xFF);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x70);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    return format_uuid(std::move(bytes));
}

}  // namespace qrv

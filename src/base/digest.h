#pragma once
// SHA-256 (streaming) and Base64 (standard and URL-safe), on OpenSSL.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qrv {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    void update(const void* data, std::size_t size);
    // The 32-byte digest; the object is spent afterwards.
    [[nodiscard]] std::string finish_bytes();
    // The digest as 64 lowercase hexadecimal digits.
    [[nodiscard]] std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::string sha256_bytes(std::string_view bytes);
[[nodiscard]] std::string to_hex(std::string_view bytes);
// SHA-256 of everything an open file holds, read from its start with pread (the file offset is
// left alone), as 64 lowercase hex digits.
[[nodiscard]] Result<std::string> sha256_file_hex(int fd);

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { Padded, Unpadded };

[[nodiscard]] std::string base64_encode(std::string_view bytes,
                                        Base64Alphabet alphabet = Base64Alphabet::Standard,
                                        Base64Padding padding = Base64Padding::Padded);
// Accepts the given alphabet with or without padding; fails (Parse) on any other character (white
// space and line breaks included, anywhere) and on padding that does not close the last quantum
// ("=", "====", "Zg===").
[[nodiscard]] Result<std::string> base64_decode(std::string_view text,
                                                Base64Alphabet alphabet = Base64Alphabet::Standard);

// Cryptographically secure random bytes.
[[nodiscard]] std::string random_bytes(std::size_t count);

}  // namespace qrv

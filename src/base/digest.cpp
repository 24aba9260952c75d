/*
 * Wraps OpenSSL for SHA-256, Base64 and random bytes, and adds hex output. A Sha256 object owns
 * one digest context: it is set up by the constructor, fed by any number of update calls and
 * closed by one finish call. The one-shot helpers and the file hash run through that same object.
 * Failed OpenSSL digest and random calls go to QRV_CHECK, while read errors and malformed Base64
 * come back as a Result.
 */
#include "base/digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "base/file_io.h"

namespace qrv {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    // EVP_MD_CTX_free accepts null, so this also holds before a context has been assigned.
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    QRV_CHECK(impl_->ctx != nullptr && EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) == 1);
}
// The destructor and moves are defined here because unique_ptr needs the complete Impl to delete
// it. A moved-from object has no Impl and may only be assigned to or destroyed.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    QRV_CHECK(EVP_DigestUpdate(impl_->ctx, data, size) == 1);
}
void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

// Finalising ends the context, and nothing here initialises it again, so neither update nor a
// second finish may follow.
std::string Sha256::finish_bytes() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    QRV_CHECK(EVP_DigestFinal_ex(impl_->ctx, digest.data(), &size) == 1);
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}
std::string Sha256::finish_hex() { return to_hex(finish_bytes()); }

std::string sha256_bytes(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_bytes();
}
std::string sha256_hex(std::string_view bytes) { return to_hex(sha256_bytes(bytes)); }

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a byte of 0x80 or more held in a signed char would give a
    // negative index. 0xAF becomes "af", high half first.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

Result<std::string> sha256_file_hex(int fd) {
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so hashing starts at byte 0 and leaves the descriptor's file
        // position unchanged. A short read is fine, since offset advances by what was actually
        // read.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; the same offset is tried
            // again.
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        if (n == 0) break;
        digest.update(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    return digest.finish_hex();
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
    // Four characters for every started group of three bytes: 32 bytes give 11 groups and 44
    // characters, or 43 once the padding is removed. EVP_EncodeBlock also writes a closing zero,
    // which lands on the string's own terminator and is not counted in n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    if (alphabet == Base64Alphabet::UrlSafe) {
        for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    if (padding == Base64Padding::Unpadded) {
        while (!out.empty() && out.back() == '=') out.pop_back();
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
    // Padding only closes the last quantum: "=", "====" or "Zg===" are not Base64.
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    // Padding may be left out, but if present it must fill the text to a multiple of four: "Zg"
    // and "Zg==" pass, "Zg=" does not. A single leftover character carries only 6 bits, too few
    // for a byte.
    if (padding > 2 || (padding > 0 && text.size() % 4 != 0) || body.size() % 4 == 1) {
        return make_error(ErrorCode::Parse, "invalid Base64 padding");
    }
    // Only the alphabet: OpenSSL skips white space at the ends, while the length comes from the text.
    std::string standard(body);
    for (char& c : standard) {
        const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool url_char = c == '-' || c == '_';
        const bool std_char = c == '+' || c == '/';
        if (!letter_or_digit && !(alphabet == Base64Alphabet::UrlSafe ? url_char : std_char)) {
            return make_error(ErrorCode::Parse, "invalid Base64 character");
        }
        // EVP_DecodeBlock knows only the standard alphabet. With that alphabet chosen, "-" and "_"
        // were already refused above, so these swaps affect URL-safe text only.
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    const std::size_t tail = standard.size() % 4;  // characters in the last quantum: 0, 2 or 3
    if (tail != 0) standard.append(4 - tail, '=');
    // Sized for whole groups, fill included. "Zg" is padded to "Zg==" and decodes to 3 bytes, then
    // the final resize keeps 0 + (2 - 1) = 1.
    std::string out(standard.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(standard.data()),
                                  static_cast<int>(standard.size()));
    if (n < 0) return make_error(ErrorCode::Parse, "invalid Base64 text");
    // EVP_DecodeBlock counts padding as zero bytes; drop them.
    out.resize(body.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    return out;
}

// The result is raw and may contain zero bytes, so use its size and never treat it as a C string.
std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    QRV_CHECK(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) == 1);
    return out;
}

}  // namespace qrv

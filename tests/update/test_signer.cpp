/*
 * Makes minisign key and signature text in memory with libsodium. make_test_key must come first,
 * as it initialises the library and fills the key that both setting() and sign_minisig read.
 */
#include "test_signer.h"

#include <sodium.h>

#include <cstdlib>

#include "base/digest.h"

namespace qrv::test {
namespace {

// The explicit size keeps zero bytes, which are ordinary in keys, ids and digests.
std::string bytes_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string detached(const TestKey& key, std::string_view message) {
    unsigned char sig[crypto_sign_BYTES];
    // The length output may be null because a detached signature always fills crypto_sign_BYTES.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.secret_key.data());
    return bytes_of(sig, sizeof sig);
}

}  // namespace

std::string TestKey::setting() const {
    std::string file = "untrusted comment: minisign public key " + to_hex(bytes_of(key_id.data(), 8)) + "\n" +
                       base64_encode("Ed" + bytes_of(key_id.data(), 8) + bytes_of(public_key.data(), 32)) + "\n";
    return base64_encode(file);
}

TestKey make_test_key() {
    // sodium_init returns 1 when already initialised, so repeated calls are fine and only a
    // negative result is a failure.
    if (sodium_init() < 0) std::abort();
    TestKey key;
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    randombytes_buf(key.key_id.data(), key.key_id.size());
    return key;
}

std::string sign_minisig(const TestKey& key, std::string_view file_bytes, std::string_view trusted_comment,
                         bool prehashed) {
    std::string signature;
    if (prehashed) {
        unsigned char digest[64];
        // Unkeyed BLAKE2b with a 64-byte result; the prehashed form signs this digest in place of
        // the file bytes.
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(file_bytes.data()),
                           file_bytes.size(), nullptr, 0);
        signature = detached(key, bytes_of(digest, sizeof digest));
    } else {
        signature = detached(key, file_bytes);
    }
    // The second signature covers the 64 raw signature bytes followed by the comment text, without
    // the "trusted comment: " prefix or the newline. This ties the comment to this one signature.
    const std::string global = detached(key, signature + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" +
           base64_encode((prehashed ? "ED" : "Ed") + bytes_of(key.key_id.data(), 8) + signature) + "\n" +
           "trusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
}

}  // namespace qrv::test

#pragma once
// Signatures in minisign's format, checked with libsodium. A key file is
// "untrusted comment: ...\n" + Base64("Ed" | key id (8) | Ed25519 key (32)); a signature file is
// an untrusted comment, Base64(algorithm "ED" | key id | signature (64)), "trusted comment: ...",
// and Base64(global signature over signature | trusted comment). Only the prehashed algorithm
// (Ed25519 over the file's BLAKE2b-512) is accepted. Pure and thread-safe.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qrv::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"; false for the legacy "Ed" over the whole file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// The build setting: Base64 of a whole key file (untrusted comment line + key line).
// Fails (Invalid) with "the update key of this build is not a minisign public key".
[[nodiscard]] Result<PublicKey> parse_public_key_setting(std::string_view setting);
// The text of a key file.
[[nodiscard]] Result<PublicKey> parse_public_key_file(std::string_view text);

// The text of a signature file, or (as the feed carries it) Base64 of that text.
// Fails (Invalid) with "the update's signature is not in minisign's format".
[[nodiscard]] Result<Signature> parse_signature(std::string_view text);

// The version a trusted comment names as a "version:X" word; nothing when it names none or two.
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks, in order: the key id, the algorithm (legacy refused), the signature over the file's
// BLAKE2b-512, the global signature over the trusted comment, the signed version equal to
// `offered_version` and newer than `running_version`. Each failure names its reason
// (ErrorCode::Invalid); a file that cannot be read gives the I/O error. Blocking (reads the file).
[[nodiscard]] Status verify_update_file(const std::filesystem::path& file, const Signature& signature,
                                        const PublicKey& key, std::string_view offered_version,
                                        std::string_view running_version);

}  // namespace qrv::update

/*
 * Turns the text forms of a key and a signature into fixed-size arrays and decides from them
 * whether a downloaded file may be installed. The parsers check each decoded length before
 * copy_bytes relies on it. verify_update_file then checks two signatures, one over the file's hash
 * and one over the first signature joined with the trusted comment, which ties the version in that
 * comment to this very file. Only after both hold does signed_version read the comment.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/text_lines.h"
#include "base/unique_fd.h"
#include "update/version.h"

namespace qrv::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix: its length is cut off the line, and the rest must match
// the signed bytes exactly or the global signature fails.
constexpr std::string_view kTrusted = "trusted comment: ";

Error key_error() { return make_error(ErrorCode::Invalid, "the update key of this build is not a minisign public key"); }
Error signature_format_error() {
    return make_error(ErrorCode::Invalid, "the update's signature is not in minisign's format");
}

// substr stops at the end of a short text, so a text shorter than the prefix compares unequal and
// nothing is read out of range.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Reads exactly N bytes without a check of its own; callers must have tested the size.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

Status ensure_sodium() {
    // sodium_init gives 0 the first time and 1 when already initialised, so only a negative result
    // is a failure and repeated calls are fine.
    if (sodium_init() < 0) return make_error(ErrorCode::Other, "libsodium could not be initialised");
    return {};
}

Result<std::array<std::uint8_t, 64>> blake2b_512_of_file(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno_error(errno);
    crypto_generichash_state state;
    // Unkeyed, with 64 bytes of output. BLAKE2b mixes the output length into the hash, so another
    // length would give an unrelated digest, not a shorter one.
    crypto_generichash_init(&state, nullptr, 0, 64);
    // One MiB (1 << 20 = 1048576 bytes) is reused for each read, so memory use does not grow with
    // the archive.
    std::vector<unsigned char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal arrived before any byte was read; trying again skips nothing.
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        if (n == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

Error refused(std::string text) { return make_error(ErrorCode::Invalid, std::move(text)); }

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view text) {
    const auto lines = split_lines(text);
    std::string_view key_line;
    // With a comment line the key is the second line and later lines are ignored; without one, the
    // text must be the key line alone.
    if (lines.size() >= 2 && starts_with(lines[0], kUntrusted)) key_line = lines[1];
    else if (lines.size() == 1) key_line = lines[0];
    else return key_error();
    auto bytes = base64_decode(key_line);
    // 42 = 2 (algorithm) + 8 (key id) + 32 (key). The size is tested first because the fixed
    // offsets below depend on it.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") return key_error();
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<PublicKey> parse_public_key_setting(std::string_view setting) {
    auto file = base64_decode(setting);
    if (!file) return key_error();
    return parse_public_key_file(*file);
}

Result<Signature> parse_signature(std::string_view text) {
    std::string decoded;
    // Base64 has neither spaces nor colons, so encoded text cannot be mistaken for the plain form.
    if (!starts_with(text, kUntrusted)) {
        auto bytes = base64_decode(text);
        if (!bytes) return signature_format_error();
        decoded = std::move(*bytes);
        // `text`, and the lines split from it, may now point into `decoded`, which is therefore
        // declared outside this block.
        text = decoded;
    }
    const auto lines = split_lines(text);
    if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) {
        return signature_format_error();
    }
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 = 2 + 8 + 64, laid out like the key line; the global signature is a bare 64 bytes with no
    // algorithm or key id.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return signature_format_error();
    const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    // The legacy form is parsed here and refused in verify_update_file, where the error can name
    // the real reason.
    if (algorithm != "ED" && algorithm != "Ed") return signature_format_error();
    Signature out;
    out.prehashed = algorithm == "ED";
    copy_bytes(out.key_id, std::string_view(*sig).substr(2, 8));
    copy_bytes(out.signature, std::string_view(*sig).substr(10, 64));
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_bytes(out.global_signature, *global);
    return out;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kWord = "version:";
    std::optional<std::string> found;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const auto start = trusted_comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = trusted_comment.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = trusted_comment.size();
        const std::string_view word = trusted_comment.substr(start, end - start);
        if (starts_with(word, kWord)) {
            // Two version words give nothing, even if they agree, so there is no choice to make
            // between them. "timestamp:1 version:1.2.0" gives "1.2.0".
            if (found) return std::nullopt;
            found = std::string(word.substr(kWord.size()));
        }
        at = end;
    }
    // "version: 1.2.0" ends up here: the space splits it, leaving a version word with no value.
    if (found && found->empty()) return std::nullopt;
    return found;
}

Status verify_update_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key,
                          std::string_view offered_version, std::string_view running_version) {
    if (auto ready = ensure_sodium(); !ready) return ready;
    // The id is only a label and proves nothing; comparing it first gives a clearer error than a
    // failed signature would.
    if (signature.key_id != key.key_id) return refused("the update was signed with another key");
    if (!signature.prehashed) {
        return refused("the update's signature uses the legacy algorithm; a prehashed signature is required");
    }
    auto digest = blake2b_512_of_file(file);
    if (!digest) return digest.error().context("reading the update");
    if (crypto_sign_verify_detached(signature.signature.data(), digest->data(), digest->size(), key.key.data()) != 0) {
        return refused("the update's signature does not match its file");
    }
    // Built with an explicit length, since the raw signature may contain zero bytes.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0) {
        return refused("the update's trusted comment does not match its signature");
    }
    const auto version = signed_version(signature.trusted_comment);
    if (!version) return refused("the update's signature names no version");
    // Compared as text, so "1.2" and "1.2.0" do not match.
    if (*version != offered_version) {
        return refused("the update's signature is for version " + *version + ", the feed offers " +
                       std::string(offered_version));
    }
    // An old release still has a valid signature; this test is what stops it, or the running
    // version, from being installed again.
    if (!version_newer(*version, running_version)) {
        return refused("the update's version " + *version + " is not newer than the running version " +
                       std::string(running_version));
    }
    return {};
}

}  // namespace qrv::update

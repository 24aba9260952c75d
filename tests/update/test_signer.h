#pragma once
// Throwaway minisign keys and signatures made with libsodium at test time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qrv::test {

struct TestKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
    // Base64 of the .pub file, the form of the build setting.
    [[nodiscard]] std::string setting() const;
};

[[nodiscard]] TestKey make_test_key();

// The .minisig file text for `file_bytes`; `prehashed` false makes the legacy form.
[[nodiscard]] std::string sign_minisig(const TestKey& key, std::string_view file_bytes,
                                       std::string_view trusted_comment, bool prehashed = true);

}  // namespace qrv::test

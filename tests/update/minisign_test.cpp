/*
 * Checks the update signature code from comment parsing up to a full file check. Signature text
 * and a key setting are parsed separately, then verify_update_file weighs both against the file on
 * disk, the version on offer and the running version. Most inputs come from the in-process test
 * signer. Two tests run the minisign command line tool as a cross-check, one in each direction, so
 * they need it installed.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "test_signer.h"

namespace qrv::update {
namespace {

// The version is taken from a whole space-separated word that starts with "version:".
// "myversion:1" therefore yields nothing, and neither does an empty value. Two version words are
// refused even when they agree, so a comment can never be read two ways.
TEST(SignedVersion, Words) {
    EXPECT_EQ(signed_version("timestamp:1 version:0.3.0 file:x"), "0.3.0");
    EXPECT_EQ(signed_version("version:0.3.0"), "0.3.0");
    EXPECT_EQ(signed_version("timestamp:1 file:x"), std::nullopt);
    EXPECT_EQ(signed_version("version:0.3.0 version:0.3.0"), std::nullopt);
    EXPECT_EQ(signed_version("version:"), std::nullopt);
    EXPECT_EQ(signed_version("myversion:1"), std::nullopt);
}

TEST(ParseKeys, SettingForms) {
    const auto key = test::make_test_key();
    auto parsed = parse_public_key_setting(key.setting());
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->key_id, key.key_id);
    EXPECT_EQ(parsed->key, key.public_key);
    // The .pub text is 113 bytes: a 56-character comment line holding the id as 16 hex digits, a
    // 56-character base64 line for 42 bytes, and two newlines. Base64 turns 113 bytes into 38
    // groups of 4, which is 152.
    EXPECT_EQ(key.setting().size(), 152u);
    // Whatever is wrong with the setting, the caller sees one and the same message.
    for (std::string_view bad : {"", "!!!", "dW50cnVzdGVk", "YWJj"}) {
        SCOPED_TRACE(bad);
        auto refused = parse_public_key_setting(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "the update key of this build is not a minisign public key");
    }
}

// A signature is accepted both as plain .minisig text and as base64 of that whole text; both must
// yield the same signature bytes.
TEST(ParseSignature, BothFormsAndGarbage) {
    const auto key = test::make_test_key();
    const std::string text = test::sign_minisig(key, "bytes", "version:1.0");
    auto plain = parse_signature(text);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->prehashed);
    EXPECT_EQ(plain->trusted_comment, "version:1.0");
    auto encoded = parse_signature(base64_encode(text));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->signature, plain->signature);
    // The last entry has all four lines in place, but AAAA decodes to only 3 bytes, far short of
    // the 74 (2 + 8 + 64) that a signature line packs.
    for (std::string_view bad : {"", "x", "untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n"}) {
        EXPECT_FALSE(parse_signature(bad));
    }
}

// GoogleTest builds a new fixture object for each test, so the directory, file and key pair are
// never shared between tests. Since 7 is odd, the content runs through all 256 byte values before
// it repeats, zero bytes and newlines included.
class VerifyUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 5000; ++i) content_ += static_cast<char>(i * 7);
        test::write_text(file(), content_);
    }
    std::filesystem::path file() const { return dir_ / "update.tar"; }
    // Runs the chain of parse signature, parse key, verify file, and returns the first error met.
    // A refusal may thus come from any of the three steps, which is why RefusalTable compares
    // messages and not just failure. The `trusted` key stands for the one built into the program,
    // whichever key made the signature.
    Status verify(const std::string& minisig, const test::TestKey& trusted, std::string_view offered = "0.3.0",
                  std::string_view running = "0.2.0") {
        auto signature = parse_signature(minisig);
        if (!signature) return signature.error();
        auto key = parse_public_key_setting(trusted.setting());
        if (!key) return key.error();
        return verify_update_file(file(), *signature, *key, offered, running);
    }
    test::TempDir dir_;
    std::string content_;
    test::TestKey key_ = test::make_test_key();
};

TEST_F(VerifyUpdate, GoodSignatureVerifies) {
    auto ok = verify(test::sign_minisig(key_, content_, "timestamp:1 file:update.tar version:0.3.0"), key_);
    EXPECT_TRUE(ok) << ok.error().message;
}

TEST_F(VerifyUpdate, RefusalTable) {
    const auto other = test::make_test_key();
    // A different key pair under the trusted key's id. It gets past the id comparison, so only the
    // signature check itself can refuse it.
    auto other_same_id = test::make_test_key();
    other_same_id.key_id = key_.key_id;
    std::string tampered = content_;
    // Flips one bit of one byte. The signature is then made over this altered copy while the file
    // on disk keeps the original content.
    tampered[1234] ^= 1;

    const std::string good = test::sign_minisig(key_, content_, "version:0.3.0");
    // The trusted comment changed after signing: the global signature no longer covers it.
    std::string edited = good;
    // The 13 characters are the length of "version:0.3.0". Base64 has no colon, so the first match
    // is the one in the trusted comment, and both signature lines stay as they were.
    edited.replace(edited.find("version:0.3.0"), 13, "version:0.3.1");

    struct Case {
        std::string name;
        std::string minisig;
        std::string offered;
        std::string running;
        std::string error;
    };
    // Each case breaks one rule and satisfies the others, so the message shows which check
    // refused. The edited comment is offered as 0.3.1 to agree with its new text, and the
    // downgrade is validly signed for the 0.1.0 on offer, leaving only the comparison with the
    // running 0.2.0 to fail. An equal version is refused too.
    const std::vector<Case> cases = {
        {"tampered byte", test::sign_minisig(key_, tampered, "version:0.3.0"), "0.3.0", "0.2.0",
         "the update's signature does not match its file"},
        {"other key", test::sign_minisig(other, content_, "version:0.3.0"), "0.3.0", "0.2.0",
         "the update was signed with another key"},
        {"other key, same id", test::sign_minisig(other_same_id, content_, "version:0.3.0"), "0.3.0", "0.2.0",
         "the update's signature does not match its file"},
        {"legacy", test::sign_minisig(key_, content_, "version:0.3.0", /*prehashed=*/false), "0.3.0", "0.2.0",
         "the update's signature uses the legacy algorithm; a prehashed signature is required"},
        {"edited comment", edited, "0.3.1", "0.2.0", "the update's trusted comment does not match its signature"},
        {"other version", test::sign_minisig(key_, content_, "version:0.3.1"), "0.3.0", "0.2.0",
         "the update's signature is for version 0.3.1, the feed offers 0.3.0"},
        {"no version", test::sign_minisig(key_, content_, "timestamp:1 file:update.tar"), "0.3.0", "0.2.0",
         "the update's signature names no version"},
        {"downgrade", test::sign_minisig(key_, content_, "version:0.1.0"), "0.1.0", "0.2.0",
         "the update's version 0.1.0 is not newer than the running version 0.2.0"},
        {"same version", test::sign_minisig(key_, content_, "version:0.2.0"), "0.2.0", "0.2.0",
         "the update's version 0.2.0 is not newer than the running version 0.2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = verify(c.minisig, key_, c.offered, c.running);
        // Stops the test here if a case is accepted, because error() on the next line needs a
        // failed result.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, c.error);
    }
}

// The real minisign tool's files read and verify the same way.
TEST_F(VerifyUpdate, MinisignToolSignatures) {
    const auto pub = dir_ / "key.pub";
    const auto sec = dir_ / "key.sec";
    // With -W the secret key gets no password, so the tool does not stop to prompt for one.
    auto made = platform::run_and_capture({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()});
    ASSERT_TRUE(made) << "minisign (installed by scripts/setup): " << made.error().message;
    ASSERT_TRUE(made->status.success()) << made->err;
    // No signature path is given, so the tool writes update.tar.minisig next to the file, where it
    // is read back below.
    auto sign = platform::run_and_capture({"minisign", "-S", "-s", sec.string(), "-m", file().string(), "-t",
                                           "timestamp:1 version:0.3.0"});
    ASSERT_TRUE(sign && sign->status.success());
    // The build setting is base64 over the complete .pub file, comment line included, not just
    // over its key line.
    auto key = parse_public_key_setting(base64_encode(test::read_text(pub)));
    ASSERT_TRUE(key) << key.error().message;
    auto signature = parse_signature(test::read_text(dir_ / "update.tar.minisig"));
    ASSERT_TRUE(signature) << signature.error().message;
    auto ok = verify_update_file(file(), *signature, *key, "0.3.0", "0.2.0");
    EXPECT_TRUE(ok) << ok.error().message;

    // Signs the same file again with -l for the legacy form. This overwrites update.tar.minisig,
    // which is fine only because the first signature has already been read and verified.
    auto legacy = platform::run_and_capture({"minisign", "-S", "-l", "-s", sec.string(), "-m", file().string(),
                                             "-t", "version:0.3.0"});
    ASSERT_TRUE(legacy && legacy->status.success());
    auto legacy_signature = parse_signature(test::read_text(dir_ / "update.tar.minisig"));
    ASSERT_TRUE(legacy_signature);
    EXPECT_FALSE(verify_update_file(file(), *legacy_signature, *key, "0.3.0", "0.2.0"));
}

// And the tool accepts what the test signer makes, so the tests' signatures are minisign's.
TEST_F(VerifyUpdate, TestSignerMatchesTheTool) {
    // Decoding the setting gives back the .pub file text, which the tool can read as it is.
    auto key_file = base64_decode(key_.setting());
    ASSERT_TRUE(key_file);
    test::write_text(dir_ / "test.pub", *key_file);
    test::write_text(dir_ / "test.minisig", test::sign_minisig(key_, content_, "version:0.3.0"));
    // The -x option names the signature file, since it isn't at the default update.tar.minisig,
    // and -H makes the tool insist on a prehashed signature.
    auto checked = platform::run_and_capture({"minisign", "-V", "-H", "-p", (dir_ / "test.pub").string(), "-x",
                                              (dir_ / "test.minisig").string(), "-m", file().string()});
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->status.success()) << checked->out << checked->err;
}

}  // namespace
}  // namespace qrv::update

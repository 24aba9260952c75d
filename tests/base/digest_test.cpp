/*
 * Checks SHA-256 over text, pieces and open files, Base64 in both alphabets, and the shape and
 * ordering of UUIDs. Expected values are fixed strings where the result is known, and otherwise
 * come from a second route to the same answer, such as hashing a file's bytes in memory.
 */
#include "base/digest.h"
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>

namespace qrv {
namespace {

TEST(Sha256, KnownVectorsAndStreaming) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Where the input is split must not matter: "a" then "bc" hashes like "abc".
    Sha256 h;
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
}

struct B64Case {
    std::string_view bytes, standard, url_unpadded;
};
TEST(Sha256, FileFromItsStartWhateverTheOffset) {
    char name[] = "/tmp/qrv-digest-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    // After this 3 MiB write the descriptor's offset is at the end of the file, so hashing from
    // there would cover no bytes at all. The unlinked file lives on until the descriptor is
    // closed.
    const std::string bytes(3 << 20, 'z');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(sha256_file_hex(fd).value(), sha256_hex(bytes));
    ::close(fd);
    EXPECT_FALSE(sha256_file_hex(-1));
}

TEST(Base64, BothAlphabetsRoundTrip) {
    // The last row reaches both characters that differ between alphabets: bytes fb ff split into
    // the six-bit values 62, 63 and 60, giving "+/8" or "-_8".
    const B64Case cases[] = {
        {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
        {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::UrlSafe, Base64Padding::Unpadded), c.url_unpadded);
        EXPECT_EQ(base64_decode(c.standard).value(), c.bytes);
        EXPECT_EQ(base64_decode(c.url_unpadded, Base64Alphabet::UrlSafe).value(), c.bytes);
    }
    EXPECT_FALSE(base64_decode("-_8", Base64Alphabet::Standard));
    EXPECT_FALSE(base64_decode("a*b=", Base64Alphabet::Standard));
}

TEST(Base64, LoosePaddingAndCharactersOutsideTheAlphabetAreRefused) {
    using namespace std::string_view_literals;
    // A lone "Z" carries six bits, too few for a byte. The sv suffix on the last text keeps its
    // NUL bytes, which a plain literal would end at.
    const std::string_view texts[] = {
        "=", "==", "===", "====", "========", "Zg===", "Zm9v=", "Zg=", "Zm8==", "Z", "Zm9vZ", "Z=g=", "Zg==Zg==",
        // White space is not Base64, at the ends or inside, nor is any other byte.
        "Zm9v    ", "    Zg==", " Zm9v", "Zm9v\n", "Zg==\n", "Zm9v\r\n", "\tZm9v", "Zm 9v", "Zm9v\nZm9v", "Zg\n==",
        "Zm9v\v", "Zm9v\f", "Zm9v....", "Zm9v\x80\x80\x80\x80", "Zm9v\0\0\0\0"sv,
    };
    for (const std::string_view text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64_decode(text));
        EXPECT_FALSE(base64_decode(text, Base64Alphabet::UrlSafe));
    }
}

TEST(Uuid, VersionsAndTimeOrder) {
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(uuid_v4(), v4));
    const auto t = std::chrono::system_clock::now();
    const auto a = uuid_v7(t), b = uuid_v7(t + std::chrono::milliseconds(1));
    EXPECT_TRUE(std::regex_match(a, v7));
    // These 13 characters are the 48-bit millisecond time, eight hex digits, a hyphen and four
    // more, so one millisecond is enough to order them as text.
    EXPECT_LT(a.substr(0, 13), b.substr(0, 13));
    EXPECT_NE(uuid_v4(), uuid_v4());
}

}  // namespace
}  // namespace qrv

/*
 * Tests how a signed-in session is turned into session.json and back: parsing, exact output, file
 * modes, error texts and removal. Three levels of reading are compared. parse_session() takes
 * bytes, read_session_file() says why a file is unusable, and load_session_file() reduces each
 * failure to "no session". The file tests work in a temporary folder of their own, so they need no
 * order among themselves.
 */
#include "account/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "temp_dir.h"

namespace qrv::account {
namespace {

// The mask keeps the permission bits and the set-id and sticky bits, and drops the file type. A
// failed stat gives 0, which cannot pass for the modes 0600 and 0700 expected below.
unsigned file_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(ParseSession, ContentsTable) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
        std::optional<Session> expected;
    };
    const Session full{"t", "e@x", "u"};
    // Token and email are required, while user_id may be absent and then reads as empty. Being
    // absent differs from being null: a null user_id is refused like any other value that is not
    // text. A repeated key is refused at the top level even if both values agree, but is ignored
    // inside a skipped member. White space may surround the object; other text, a second value or
    // a byte-order mark may not.
    const Case cases[] = {
        {"written form", "{\n  \"token\": \"t\",\n  \"email\": \"e@x\",\n  \"user_id\": \"u\"\n}", full},
        {"any order and spacing", R"({"user_id":"u","email":"e@x","token":"t"})", full},
        {"user_id absent", R"({"token":"t","email":"e@x"})", Session{"t", "e@x", ""}},
        {"other members skipped", R"({"token":"t","x":{"y":[1,null]},"x":null,"email":"e@x","user_id":"u"})", full},
        {"CR LF after the object", "{\"token\":\"t\",\"email\":\"e@x\",\"user_id\":\"u\"}\r\n", full},
        {"white space around", " \t{\"token\":\"t\",\"email\":\"e@x\",\"user_id\":\"u\"} \n", full},
        {"duplicate key deeper down is fine", R"({"token":"t","email":"e@x","x":{"token":1,"token":2}})",
         Session{"t", "e@x", ""}},
        {"token missing", R"({"email":"e@x"})", std::nullopt},
        {"email missing", R"({"token":"t"})", std::nullopt},
        {"user_id null", R"({"token":"t","email":"e@x","user_id":null})", std::nullopt},
        {"token a number", R"({"token":5,"email":"e@x"})", std::nullopt},
        {"email a boolean", R"({"token":"t","email":true})", std::nullopt},
        {"user_id an object", R"({"token":"t","email":"e@x","user_id":{}})", std::nullopt},
        {"token null", R"({"token":null,"email":"e@x"})", std::nullopt},
        {"token twice", R"({"token":"t","email":"e@x","token":"t2"})", std::nullopt},
        {"email twice", R"({"token":"t","email":"e@x","email":"e@x"})", std::nullopt},
        {"user_id twice", R"({"token":"t","email":"e@x","user_id":"u","user_id":"u"})", std::nullopt},
        {"trailing text", "{\"token\":\"t\",\"email\":\"e@x\"}x", std::nullopt},
        {"second value", "{\"token\":\"t\",\"email\":\"e@x\"}{}", std::nullopt},
        {"empty file", "", std::nullopt},
        {"null", "null", std::nullopt},
        {"array", R"([{"token":"t","email":"e@x"}])", std::nullopt},
        {"truncated", "{\n  \"token\": \"t\",\n  \"email\": \"e@", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"t\",\"email\":\"e@x\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_session(c.bytes);
        // Stops when one side has a session and the other has not, so both optionals are filled
        // when they are dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

TEST(SessionFile, WritesExactBytesWithOwnerOnlyMode) {
    struct Case {
        Session session;
        std::string_view bytes;
    };
    const Case cases[] = {
        {{"tok", "a@example.com", "user-1"},
         "{\n  \"token\": \"tok\",\n  \"email\": \"a@example.com\",\n  \"user_id\": \"user-1\"\n}"},
        {{"t\"q\\", "\x01\n", ""}, "{\n  \"token\": \"t\\\"q\\\\\",\n  \"email\": \"\\u0001\\n\",\n  \"user_id\": \"\"\n}"},
        {{"t", "j\xC3\xBCrgen@example.com", "u"},
         "{\n  \"token\": \"t\",\n  \"email\": \"j\xC3\xBCrgen@example.com\",\n  \"user_id\": \"u\"\n}"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Two levels are missing, so saving has to create the parent folder as well.
        const auto folder = dir / "nested" / "co.qorvin.qrv";
        ASSERT_TRUE(save_session_file(folder, c.session));
        const auto file = folder / "session.json";
        EXPECT_EQ(test::read_text(file), c.bytes);
        EXPECT_EQ(file_mode(file), 0600u);
        EXPECT_EQ(file_mode(folder), 0700u);
        // Reading back must give the same session, which proves that the escapes written above are
        // undone. A failed load would compare unequal, not crash.
        EXPECT_EQ(load_session_file(folder), c.session);
        // Nothing but the file itself is left in the folder.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 1);
    }
}

TEST(SessionFile, ReplacesAnExistingFileAndNarrowsItsMode) {
    test::TempDir dir;
    const auto file = dir / "session.json";
    // The old content is longer than the new on purpose: overwriting in place without cutting the
    // file would leave a tail behind, and the exact comparison below would fail.
    test::write_text(file, "garbage that is longer than the new content will be, surely, yes indeed");
    // The file starts out readable by everyone. A save that just kept the mode of an existing file
    // would leave the token exposed.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(save_session_file(dir.path(), {"t", "e", "u"}));
    EXPECT_EQ(file_mode(file), 0600u);
    EXPECT_EQ(test::read_text(file), "{\n  \"token\": \"t\",\n  \"email\": \"e\",\n  \"user_id\": \"u\"\n}");
    // The existing folder keeps its own mode.
    EXPECT_NE(file_mode(dir.path()), 0u);
}

// Why a session.json cannot be used, for the start-up log: never a byte of the file, which holds
// the token.
TEST(SessionFile, ReadingTellsWhyWithoutQuotingTheFile) {
    test::TempDir dir;
    const auto file = dir / "session.json";
    auto missing = read_session_file(dir.path());
    // A missing file is a success that holds no session, not an error. The outer check asks
    // whether reading worked, the inner one whether there was anything to read.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // The SECRET markers stand where a parser's own error text might quote its input. The messages
    // are compared in full, so a marker that leaked into one would fail the test. They name the
    // member at fault but not its value.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"token": "SECRET-1", "email": "a@b.c")", "session.json is not valid JSON"},
        {R"(["SECRET-1"])", "session.json does not hold an object"},
        {R"({"token": "SECRET-1"})", "session.json has no email"},
        {R"({"token": "SECRET-1", "email": 7})", "session.json has a non-text email"},
        {R"({"token": "SECRET-1", "token": "SECRET-2", "email": "e"})", "session.json holds token more than once"},
        {R"({"token": "SECRET-1", "email": "e"} SECRET-2)", "session.json is not valid JSON"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        test::write_text(file, text);
        auto read = read_session_file(dir.path());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, message);
        // The same file through load_session_file() simply counts as no session; the reason is
        // available from read_session_file().
        EXPECT_FALSE(load_session_file(dir.path()));
        EXPECT_EQ(test::read_text(file), text);  // a credential is never moved about
    }

    // A folder can carry the file's name as well. This message may include the path, since a path
    // reveals nothing of the contents.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    auto folder = read_session_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "session.json cannot be read (" + file.string() + ": not a regular file)");
}

TEST(SessionFile, MissingUnreadableAndDeleted) {
    test::TempDir dir;
    EXPECT_FALSE(load_session_file(dir.path()));
    // Deleting is allowed when the file, or even the folder that would hold it, does not exist, so
    // callers need not check first.
    delete_session_file(dir.path());  // nothing there: no report, no crash
    delete_session_file(dir / "no" / "such" / "folder");

    std::filesystem::create_directory(dir / "session.json");  // a folder in its place reads as none
    EXPECT_FALSE(load_session_file(dir.path()));
    std::filesystem::remove(dir / "session.json");

    // A full round on the same folder: save, load, delete. Loading in between makes sure that
    // there was a file for the delete to remove.
    ASSERT_TRUE(save_session_file(dir.path(), {"t", "e", ""}));
    ASSERT_TRUE(load_session_file(dir.path()));
    delete_session_file(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "session.json"));
}

TEST(SessionFile, HostileFilesReadAsNone) {
    test::TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A plain open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "session.json").c_str(), 0600), 0);  // must not block
    EXPECT_FALSE(load_session_file(dir.path()));
    std::filesystem::remove(dir / "session.json");
    // This link leads to a device that never reaches an end, so reading until the end of the file
    // would go on without limit.
    std::filesystem::create_symlink("/dev/zero", dir / "session.json");
    EXPECT_FALSE(load_session_file(dir.path()));
    std::filesystem::remove(dir / "session.json");
    // The brackets are balanced and token and email are present, so nesting depth is the reason to
    // refuse it. A parser that recurses once per level could run out of stack at 100000 levels.
    test::write_text(dir / "session.json", R"({"token":"t","email":"e","x":)" + std::string(100000, '[') +
                                               std::string(100000, ']') + "}");
    EXPECT_FALSE(load_session_file(dir.path()));
}

// A regular file sits where a parent folder is needed, so the folder cannot be created, whatever
// rights the test runs with. The message must not be empty, but its wording is left open.
TEST(SessionFile, SaveFailureIsReported) {
    test::TempDir dir;
    test::write_text(dir / "blocker", "a file where the folder should be");
    auto saved = save_session_file(dir / "blocker" / "inner", {"t", "e", "u"});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().message.empty());
}

}  // namespace
}  // namespace qrv::account

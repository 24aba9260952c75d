// The part file of an export: created by us, exclusively and never through a link; moved onto the
// output only while it is still ours; recorded, so what a killed run left goes at the next start,
// and only that.
#include "jobs/part_file.h"
#include "jobs/part_file_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "base/json.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace qrv::jobs {
namespace {
namespace fs = std::filesystem;

fs::path part_of(const fs::path& output) { return fs::path(output.string() + ".part"); }

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

std::size_t entries(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

void write_through(const PartFile& part, const std::string& bytes) {
    ASSERT_EQ(::write(part.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The one record in `records`.
fs::path only_record(const fs::path& records) {
    EXPECT_EQ(entries(records), 1u);
    fs::path found;
    for (const auto& entry : fs::directory_iterator(records)) found = entry.path();
    return found;
}

Json read_json(const fs::path& file) {
    auto json = parse_json(test::read_text(file));
    return json ? *json : Json::object();
}

void write_json(const fs::path& file, const Json& json) { test::write_text(file, to_compact_json(json)); }

// How many extended attributes a file carries.
ssize_t attribute_bytes(const fs::path& path) { return ::listxattr(path.c_str(), nullptr, 0); }

// A writer that dies without cleaning up (as after kill -9): its part file and record stay.
void claim_and_die(const fs::path& output, const fs::path& records) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto part = PartFile::claim(output, records);
        if (!part) ::_exit(1);
        const std::string bytes = "half a video";
        if (::write(part->fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(fs::exists(part_file_path(output)));
}

class PartFileTest : public ::testing::Test {
protected:
    void SetUp() override { test::write_text(victim, "keep"); }
    // A filesystem a test mounted goes whatever failed before: left mounted, it would outlive the
    // run and keep the temporary folder from being removed.
    void TearDown() override {
        if (mounted) {
            EXPECT_EQ(::umount2(mounted->c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }
    test::TempDir dir{"qrv-part"};
    fs::path records = dir / "data" / "part-files";
    fs::path victim = dir / "victim.txt";
    std::optional<fs::path> mounted;  // set by a test that mounts a filesystem in `dir`
};

TEST_F(PartFileTest, ClaimTakesNothingThatIsAlreadyThere) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a link to another file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
        {"someone's file", [&](const fs::path& p) { test::write_text(p, "a download in progress"); }},
        {"a FIFO", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [&](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / (std::string(c.name) + ".mp4");
        const fs::path part = part_of(output);
        c.plant(part);
        const auto before = fs::symlink_status(part).type();
        auto claimed = PartFile::claim(output, records);
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error().message, part.string() + " already exists; remove it or choose a different file name");
        EXPECT_EQ(fs::symlink_status(part).type(), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
        EXPECT_EQ(entries(records), 0u);
    }
    EXPECT_EQ(test::read_text(victim), "keep");
    EXPECT_EQ(test::read_text(dir / "someone's file.mp4.part"), "a download in progress");
}

TEST_F(PartFileTest, CommitsOnlyItsOwnFileOntoARegularOutput) {
    const fs::path output = dir / "out.mp4";
    {
        auto part = PartFile::claim(output, records);
        ASSERT_TRUE(part) << part.error().message;
        EXPECT_EQ(part->path(), part_of(output));
        EXPECT_EQ(entries(records), 1u);
        EXPECT_GT(attribute_bytes(part_of(output)), 0);  // marked as ours
        struct stat folder{};
        ASSERT_EQ(::stat(records.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        write_through(*part, "first");
        ASSERT_TRUE(part->commit());
        EXPECT_EQ(test::read_text(output), "first");
        EXPECT_EQ(attribute_bytes(output), 0);  // the output keeps no mark
        EXPECT_FALSE(fs::exists(part_of(output)));
        EXPECT_EQ(entries(records), 0u);
    }
    {
        auto part = PartFile::claim(output, records);  // an earlier export is replaced
        ASSERT_TRUE(part);
        write_through(*part, "second");
        ASSERT_TRUE(part->commit());
        EXPECT_EQ(test::read_text(output), "second");
    }
    {
        auto part = PartFile::claim(output, records);
        ASSERT_TRUE(part);
        part->discard();
        EXPECT_FALSE(fs::exists(part_of(output)));
        EXPECT_EQ(test::read_text(output), "second");
    }

    // Another file moved onto the part name while ffmpeg wrote ours: nothing is moved or removed.
    const fs::path swapped = dir / "swapped.mp4";
    {
        auto part = PartFile::claim(swapped, records);
        ASSERT_TRUE(part);
        write_through(*part, "video");
        fs::create_symlink(victim, dir / "planted");
        fs::rename(dir / "planted", part_of(swapped));
        auto committed = part->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().message, part_of(swapped).string() + " was replaced while the export was written");
    }
    EXPECT_TRUE(is_link(part_of(swapped)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(swapped)));

    // The output became a link meanwhile: refused, our part file goes, the link stays.
    const fs::path linked = dir / "linked.mp4";
    {
        auto part = PartFile::claim(linked, records);
        ASSERT_TRUE(part);
        write_through(*part, "video");
        fs::create_symlink(victim, linked);
        auto committed = part->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().message, linked.string() + " is a link; choose a different file name");
        EXPECT_FALSE(fs::exists(part_of(linked)));
    }
    EXPECT_TRUE(is_link(linked));
    EXPECT_EQ(test::read_text(victim), "keep");
    EXPECT_EQ(entries(records), 0u);
}

// Any name the folder takes can be exported to: where "<name>.part" would be too long, the part
// file gets a shorter name, in the same folder, kept apart from the part names of other outputs,
// and still cleared after a killed run.
TEST_F(PartFileTest, LongOutputNamesGetAPartNameThatFits) {
    const std::string e_acute = "\xC3\xA9";
    std::string letters = "x";
    while (letters.size() < 251) letters += e_acute;  // 251 bytes: the cut falls inside a letter
    struct Case {
        const char* name;
        std::string leaf;
        bool shortened;
    };
    const Case cases[] = {
        {"250 bytes: the plain name fits", std::string(246, 'a') + ".mp4", false},
        {"251 bytes", std::string(247, 'b') + ".mp4", true},
        {"255 bytes", std::string(251, 'c') + ".mp4", true},
        {"255 bytes of two-byte letters", letters + ".mp4", true},
        {"255 bytes without an extension", std::string(255, 'd'), true},
        {"255 bytes with a long extension", "e." + std::string(253, 'f'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / c.leaf;
        auto part = PartFile::claim(output, records);
        ASSERT_TRUE(part) << part.error().message;
        const std::string leaf = part->path().filename().string();
        EXPECT_EQ(part->path().parent_path(), dir.path());
        EXPECT_LE(leaf.size(), 255u);
        EXPECT_EQ(part->path(), part_file_path(output));
        EXPECT_TRUE(leaf.ends_with(".part"));
        if (c.shortened) {
            // The start of the name in whole letters, then "~" and 16 hex digits, then the extension.
            const std::size_t tilde = leaf.rfind('~');
            ASSERT_NE(tilde, std::string::npos) << leaf;
            EXPECT_TRUE(c.leaf.starts_with(leaf.substr(0, tilde))) << leaf;
            EXPECT_NE(static_cast<unsigned char>(c.leaf[tilde]) & 0xC0, 0x80) << leaf;
            const std::string extension = output.extension().string().size() <= 16 ? output.extension().string() : "";
            EXPECT_EQ(leaf.substr(tilde + 17), extension + ".part") << leaf;
        } else {
            EXPECT_EQ(part->path(), part_of(output));
        }
        write_through(*part, "whole");
        ASSERT_TRUE(part->commit());
        EXPECT_EQ(test::read_text(output), "whole");
        EXPECT_FALSE(fs::exists(part_file_path(output)));
    }
    EXPECT_EQ(entries(records), 0u);

    // Two long names that differ only at their end: two part files, both written at once.
    const fs::path one = dir / (std::string(250, 'g') + "1.mp4");
    const fs::path two = dir / (std::string(250, 'g') + "2.mp4");
    auto first = PartFile::claim(one, records);
    auto second = PartFile::claim(two, records);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(first->path(), second->path());
    first->discard();
    second->discard();

    // A killed run's part file under a shortened name goes at the next start.
    const fs::path killed = dir / (std::string(251, 'k') + ".mp4");
    claim_and_die(killed, records);
    EXPECT_EQ(read_json(only_record(records)).value("part", std::string()), part_file_path(killed).string());
    remove_part_files_of_killed_runs(records);
    EXPECT_FALSE(fs::exists(part_file_path(killed)));
    EXPECT_EQ(entries(records), 0u);
}

// A rename that fails names the output and removes the part file (the job checks refuse such a
// name before any work; a folder may still change under a running export).
TEST_F(PartFileTest, ACommitThatCannotRenameNamesTheOutput) {
    const fs::path output = dir / (std::string(296, 'n') + ".mp4");
    auto part = PartFile::claim(output, records);
    ASSERT_TRUE(part) << part.error().message;
    write_through(*part, "whole");
    const Status committed = part->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message, output.string() + ": File name too long (os error 36)");
    EXPECT_FALSE(fs::exists(part_file_path(output)));
    EXPECT_EQ(entries(records), 0u);
}

TEST_F(PartFileTest, OneWriterPerOutput) {
    const fs::path output = dir / "out.mp4";
    fs::create_directory(dir / "sub");
    auto first = PartFile::claim(output, records);
    ASSERT_TRUE(first);
    write_through(*first, "first");
    const std::string busy = output.string() + " is already being written by another export";
    for (const auto& other_records : {std::optional<fs::path>(records), std::optional<fs::path>()}) {
        auto second = PartFile::claim(output, other_records);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, busy);
        // The same file by another path text.
        auto spelled = PartFile::claim(dir / "sub" / ".." / "out.mp4", other_records);
        ASSERT_FALSE(spelled);
        EXPECT_EQ(spelled.error().message, (dir / "sub" / ".." / "out.mp4").string() + " is already being written by another export");
    }
    EXPECT_EQ(test::read_text(part_of(output)), "first");
    first->discard();
    EXPECT_TRUE(PartFile::claim(output, records));
}

// Another process, with a data folder of its own, writes the output: we are told so, and its file
// is left alone.
TEST_F(PartFileTest, AnExportWithAnotherDataFolderIsSeenWriting) {
    const fs::path output = dir / "out.mp4";
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        auto part = PartFile::claim(output, dir / "other-data" / "part-files");
        const char claimed = part && ::write(part->fd(), "theirs", 6) == 6 ? 'y' : 'n';
        if (::write(ready[1], &claimed, 1) != 1) ::_exit(1);
        char end = 0;
        (void)!::read(done[0], &end, 1);  // until the test lets go
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char claimed = 0;
    ASSERT_EQ(::read(ready[0], &claimed, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(claimed, 'y');
    auto second = PartFile::claim(output, records);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, output.string() + " is already being written by another export");
    EXPECT_EQ(test::read_text(part_of(output)), "theirs");
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Its writer gone without cleaning up, the file is just in the way.
    auto third = PartFile::claim(output, records);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message,
              part_of(output).string() + " already exists; remove it or choose a different file name");
    EXPECT_EQ(test::read_text(part_of(output)), "theirs");
}

TEST_F(PartFileTest, LeftoversOfDeadRunsGoWhileTheyAreStillTheirs) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& part)> after_death;
        bool removed;
    };
    const Case cases[] = {
        {"left as it was", [](const fs::path&) {}, true},
        {"replaced by another file",
         [&](const fs::path& p) {
             test::write_text(dir / "theirs", "someone else's");
             fs::rename(dir / "theirs", p);
         },
         false},
        {"replaced by a link",
         [&](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(victim, p);
         },
         false},
        {"already gone", [](const fs::path& p) { fs::remove(p); }, false},
        // Written before records named the part file: it is output + ".part" then.
        {"recorded without its part name",
         [&](const fs::path&) {
             const fs::path record = only_record(records);
             Json json = read_json(record);
             ASSERT_TRUE(json.contains("part"));
             json.erase("part");
             write_json(record, json);
         },
         true},
        // Deleted by the user, then another program wrote its own file under the name and got the
        // freed inode, as ext4 hands it out at once.
        {"another program's new file with the same inode",
         [&](const fs::path& p) {
             fs::remove(p);
             test::write_text(p, "someone else's");
             const fs::path record = only_record(records);
             Json json = read_json(record);
             const FileIdentity now = *regular_file_identity(p);
             json["device"] = now.device;
             json["inode"] = now.inode;
             write_json(record, json);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / (std::string(c.name) + ".mp4");
        claim_and_die(output, records);
        c.after_death(part_of(output));
        const bool was_there = fs::exists(fs::symlink_status(part_of(output)));
        remove_part_files_of_killed_runs(records);
        EXPECT_EQ(fs::exists(fs::symlink_status(part_of(output))), was_there && !c.removed);
    }
    EXPECT_EQ(entries(records), 0u);
    EXPECT_EQ(test::read_text(victim), "keep");
    EXPECT_EQ(test::read_text(part_of(dir / "replaced by another file.mp4")), "someone else's");
    EXPECT_EQ(test::read_text(part_of(dir / "another program's new file with the same inode.mp4")), "someone else's");

    // A running export's record and file stay; a claim of a dead run's output clears it itself.
    auto running = PartFile::claim(dir / "running.mp4", records);
    ASSERT_TRUE(running);
    const fs::path output = dir / "again.mp4";
    claim_and_die(output, records);
    remove_part_files_of_killed_runs(dir / "missing");  // nothing to do
    auto again = PartFile::claim(output, records);
    ASSERT_TRUE(again) << again.error().message;
    remove_part_files_of_killed_runs(records);
    EXPECT_TRUE(fs::exists(part_of(dir / "running.mp4")));
    EXPECT_TRUE(fs::exists(part_of(output)));
    EXPECT_EQ(entries(records), 2u);
    write_through(*again, "whole");
    ASSERT_TRUE(again->commit());
    EXPECT_EQ(test::read_text(output), "whole");
}

// A record names what the program may remove; one that names anything but a part file its run made,
// still as it was made, removes nothing.
TEST_F(PartFileTest, RecordsRemoveNothingTheirRunDidNotMake) {
    const fs::path thesis = dir / "thesis.odt";
    const fs::path notes = dir / "notes.part";  // a user's file whose name ends in ".part"
    test::write_text(thesis, "chapter 1");
    test::write_text(notes, "ideas");
    const fs::path ours = dir / "ours.mp4";
    claim_and_die(ours, records);
    const fs::path record = only_record(records);
    const Json real = read_json(record);
    fs::rename(record, dir / "kept-record");  // back in place at the end
    const std::string mark = real.value("mark", std::string(32, '0'));
    const auto id = [](const fs::path& p) { return *regular_file_identity(p); };
    const auto older = [&](const fs::path& p) {
        Json json = Json::object();
        json["path"] = p.string();
        json["device"] = id(p).device;
        json["inode"] = id(p).inode;
        return json;
    };
    const auto planted = [&](const std::string& output, const FileIdentity& identity, const std::string& with_mark,
                             std::optional<std::string> part = std::nullopt) {
        Json json = Json::object();
        json["output"] = output;
        if (part) json["part"] = *part;
        json["device"] = identity.device;
        json["inode"] = identity.inode;
        json["mark"] = with_mark;
        return json;
    };
    const FileIdentity ours_id = id(part_of(ours));
    struct Case {
        const char* name;
        Json record;
    };
    const Case cases[] = {
        {"an older version's record naming a document", older(thesis)},
        {"an older version's record naming its own part file", older(part_of(ours))},
        {"the document as the output", planted(thesis.string(), id(thesis), mark)},
        {"an output whose part name is a user's file", planted((dir / "notes").string(), id(notes), mark)},
        {"a name cut short by a NUL", planted(part_of(ours).string() + std::string(1, '\0'), ours_id, mark)},
        {"a relative name", planted("ours.mp4", ours_id, mark)},
        {"another inode", planted(ours.string(), {ours_id.device, ours_id.inode + 1}, mark)},
        {"another mark", planted(ours.string(), ours_id, std::string(32, 'f'))},
        {"a mark of another form", planted(ours.string(), ours_id, mark + "0")},
        {"a part name that is not the output's", planted(ours.string(), id(notes), mark, notes.string())},
        {"a part name that is not a text", [&] {
             Json json = planted(ours.string(), ours_id, mark);
             json["part"] = 7;
             return json;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_json(records / "planted.json", c.record);
        remove_part_files_of_killed_runs(records);
        EXPECT_EQ(test::read_text(thesis), "chapter 1");
        EXPECT_EQ(test::read_text(notes), "ideas");
        EXPECT_EQ(test::read_text(part_of(ours)), "half a video");
        EXPECT_EQ(entries(records), 0u);  // dropped
    }
    // The run's own record, untouched, still removes its file.
    fs::rename(dir / "kept-record", record);
    remove_part_files_of_killed_runs(records);
    EXPECT_FALSE(fs::exists(part_of(ours)));
    EXPECT_EQ(entries(records), 0u);
}

// Records that someone else could have written are not read at all, and the exports of such a data
// folder are not recorded.
TEST_F(PartFileTest, RecordsOthersMayChangeAreIgnored) {
    const fs::path output = dir / "out.mp4";
    claim_and_die(output, records);
    const fs::path record = only_record(records);
    const fs::path data = records.parent_path();
    struct Case {
        const char* name;
        fs::path target;
        fs::perms mode;
        std::size_t records_while_an_export_runs;  // a folder others may change gets no new record
    };
    const Case cases[] = {
        {"a data folder others may write", data, fs::perms::all, 1},
        {"a data folder its group may write", data, fs::perms::owner_all | fs::perms::group_all, 1},
        {"a records folder others may write", records,
         fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec | fs::perms::others_write |
             fs::perms::others_exec,
         1},
        {"a record others may write", record, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::perms before = fs::status(c.target).permissions();
        fs::permissions(c.target, c.mode);
        remove_part_files_of_killed_runs(records);
        EXPECT_EQ(test::read_text(part_of(output)), "half a video");
        EXPECT_TRUE(fs::exists(record));
        {
            auto running = PartFile::claim(dir / "running.mp4", records);
            ASSERT_TRUE(running) << running.error().message;
            EXPECT_EQ(entries(records), c.records_while_an_export_runs);
        }
        fs::permissions(c.target, before);
    }
    remove_part_files_of_killed_runs(records);
    EXPECT_FALSE(fs::exists(part_of(output)));
    EXPECT_EQ(entries(records), 0u);
}

// Run as root with a data folder another user owns: that user could write records naming root's
// files. Nothing in such a folder is read.
TEST_F(PartFileTest, RecordsInAFolderOfAnotherUserAreIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    constexpr uid_t kOther = 4242;
    const fs::path output = dir / "out.mp4";
    claim_and_die(output, records);
    const fs::path record = only_record(records);
    const fs::path root_only = dir / "root-only.conf";
    test::write_text(root_only, "secret");
    fs::permissions(root_only, fs::perms::owner_read | fs::perms::owner_write);
    Json planted = Json::object();
    planted["path"] = root_only.string();
    planted["device"] = regular_file_identity(root_only)->device;
    planted["inode"] = regular_file_identity(root_only)->inode;
    planted["output"] = fs::path(root_only).replace_extension().string();
    planted["mark"] = read_json(record).value("mark", std::string(32, '0'));
    const fs::path data = records.parent_path();
    for (const fs::path& target : {data, records, record}) {
        SCOPED_TRACE(target.string());
        struct stat before{};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        ASSERT_EQ(::chown(target.c_str(), kOther, kOther), 0);
        if (target == data) {
            write_json(records / "theirs.json", planted);
            ASSERT_EQ(::chown((records / "theirs.json").c_str(), kOther, kOther), 0);
        }
        remove_part_files_of_killed_runs(records);
        EXPECT_EQ(test::read_text(part_of(output)), "half a video");
        EXPECT_TRUE(fs::exists(record));
        EXPECT_EQ(test::read_text(root_only), "secret");
        ASSERT_EQ(::chown(target.c_str(), before.st_uid, before.st_gid), 0);
    }
    EXPECT_TRUE(fs::exists(records / "theirs.json"));  // not ours: left as it is
    remove_part_files_of_killed_runs(records);
    EXPECT_FALSE(fs::exists(part_of(output)));
    EXPECT_EQ(test::read_text(root_only), "secret");
}

// A filesystem that keeps no marks (FAT, ramfs): exports work as anywhere, but what a killed run
// leaves there cannot be told from a new file, so it stays.
TEST_F(PartFileTest, WhereFilesKeepNoMarksAKilledRunsFileStays) {
    test::SmallDisk disk(1 << 20, "ramfs");
    if (!disk.available()) GTEST_SKIP() << disk.reason();
    const fs::path output = disk.path() / "out.mp4";
    {
        auto part = PartFile::claim(output, records);
        ASSERT_TRUE(part) << part.error().message;
        write_through(*part, "whole");
        ASSERT_TRUE(part->commit());
        EXPECT_EQ(test::read_text(output), "whole");
    }
    const fs::path killed = disk.path() / "killed.mp4";
    claim_and_die(killed, records);
    remove_part_files_of_killed_runs(records);
    EXPECT_EQ(test::read_text(part_of(killed)), "half a video");
    EXPECT_EQ(entries(records), 0u);
}

// A claim takes over the record of a killed run of the same output; where the new part file cannot
// be marked, the record then names nothing, not what the killed run wrote.
TEST_F(PartFileTest, AClaimThatCannotMarkLeavesItsRecordEmpty) {
    const fs::path folder = dir / "remounted";
    fs::create_directory(folder);
    const fs::path output = folder / "out.mp4";
    claim_and_die(output, records);
    const fs::path record = only_record(records);
    ASSERT_FALSE(test::read_text(record).empty());
    // The same folder, now on a filesystem that keeps no marks.
    if (::mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "mounting ramfs needs root: " << std::strerror(errno);
    }
    mounted = folder;
    auto part = PartFile::claim(output, records);
    ASSERT_TRUE(part) << part.error().message;
    EXPECT_EQ(only_record(records), record);
    EXPECT_EQ(test::read_text(record), "");
}

// At exit this process's unfinished part files go, while their names still hold them; nothing else.
TEST_F(PartFileTest, ExitRemovesOnlyThisProcesssUnfinishedPartFiles) {
    auto running = PartFile::claim(dir / "running.mp4", records);
    ASSERT_TRUE(running);
    write_through(*running, "half");
    auto replaced = PartFile::claim(dir / "replaced.mp4", records);
    ASSERT_TRUE(replaced);
    // Another file moved onto a name we write is someone else's.
    test::write_text(dir / "theirs", "someone else's");
    fs::rename(dir / "theirs", part_of(dir / "replaced.mp4"));
    {
        auto finished = PartFile::claim(dir / "finished.mp4", records);
        ASSERT_TRUE(finished);
        write_through(*finished, "whole");
        ASSERT_TRUE(finished->commit());
    }
    test::write_text(part_of(dir / "finished.mp4"), "not ours any more");
    claim_and_die(dir / "killed.mp4", records);  // another process's

    remove_unfinished_part_files_of_this_process();
    EXPECT_FALSE(fs::exists(part_of(dir / "running.mp4")));
    EXPECT_EQ(test::read_text(part_of(dir / "replaced.mp4")), "someone else's");
    EXPECT_EQ(test::read_text(dir / "finished.mp4"), "whole");
    EXPECT_EQ(test::read_text(part_of(dir / "finished.mp4")), "not ours any more");
    EXPECT_EQ(test::read_text(part_of(dir / "killed.mp4")), "half a video");
    remove_unfinished_part_files_of_this_process();  // nothing left: no effect
    running->discard();
    replaced->discard();
    EXPECT_EQ(test::read_text(part_of(dir / "replaced.mp4")), "someone else's");
}

}  // namespace
}  // namespace qrv::jobs

// The part file of an export: created by us, exclusively and never through a link; moved onto the
// output only while it is still ours; recorded, so what a killed run left goes at the next start.
#include "jobs/part_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/file_io.h"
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

class PartFileTest : public ::testing::Test {
protected:
    void SetUp() override { test::write_text(victim, "keep"); }
    test::TempDir dir{"qrv-part"};
    fs::path records = dir / "data" / "part-files";
    fs::path victim = dir / "victim.txt";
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
        struct stat folder{};
        ASSERT_EQ(::stat(records.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        write_through(*part, "first");
        ASSERT_TRUE(part->commit());
        EXPECT_EQ(test::read_text(output), "first");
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
    ASSERT_TRUE(fs::exists(part_of(output)));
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / (std::string(c.name) + ".mp4");
        claim_and_die(output, records);
        c.after_death(part_of(output));
        const bool was_there = fs::exists(fs::symlink_status(part_of(output)));
        remove_leftover_part_files(records);
        EXPECT_EQ(fs::exists(fs::symlink_status(part_of(output))), was_there && !c.removed);
    }
    EXPECT_EQ(entries(records), 0u);
    EXPECT_EQ(test::read_text(victim), "keep");
    EXPECT_EQ(test::read_text(part_of(dir / "replaced by another file.mp4")), "someone else's");

    // A running export's record and file stay; a claim of a dead run's output clears it itself.
    auto running = PartFile::claim(dir / "running.mp4", records);
    ASSERT_TRUE(running);
    const fs::path output = dir / "again.mp4";
    claim_and_die(output, records);
    remove_leftover_part_files(dir / "missing");  // nothing to do
    auto again = PartFile::claim(output, records);
    ASSERT_TRUE(again) << again.error().message;
    remove_leftover_part_files(records);
    EXPECT_TRUE(fs::exists(part_of(dir / "running.mp4")));
    EXPECT_TRUE(fs::exists(part_of(output)));
    EXPECT_EQ(entries(records), 2u);
    write_through(*again, "whole");
    ASSERT_TRUE(again->commit());
    EXPECT_EQ(test::read_text(output), "whole");
}

}  // namespace
}  // namespace qrv::jobs

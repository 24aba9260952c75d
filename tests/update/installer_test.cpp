/*
 * Runs whole update installs against a loopback server and throwaway bundles in a temporary
 * folder. The fixture makes an installed 0.2.0 bundle and a 0.3.0 one, packs and signs the new one
 * and serves it with a feed. A test then changes the feed, the archive or a folder, and calls the
 * install. Refusals are followed by checks that the old program still runs and no work folder is
 * left. The server's handlers read the fixture's fields at each request, so a test sets them
 * before it installs. Tests without the fixture cover the choice of a feed entry and the
 * self-update gate.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "base/digest.h"
#include "bounded_wait.h"
#include "loopback_server.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "test_signer.h"
#include "update/bundle_marker.h"

namespace qrv::update {
namespace {
namespace fs = std::filesystem;

// Every entry below `folder` with its bytes (a link as "-> target"), for checking that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // A map sorts by name, so two snapshots compare equal whatever order the directory was read
    // in.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        // Links are asked about first because is_regular_file follows a link. Without this order a
        // link to a file would be recorded by its target's bytes, and a link replaced by a copy
        // would go unnoticed.
        if (it->is_symlink()) {
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            files[name] = test::read_text(it->path());
        } else {
            // Folders get an entry of their own, so an empty folder left behind also changes the
            // snapshot.
            files[name] = "<folder>";
        }
    }
    return files;
}

TEST(FindUpdate, PlatformEntriesAndTopLevel) {
    const Json feed = Json::parse(R"({"version":"0.3.0","latest":"0.3.0","releases":[],
        "platforms":{"linux-x86_64":{"url":"https://a/x","signature":"s1"},"windows-x86_64":{"url":"https://w","signature":"s2"}}})");
    // The result has two layers: the outer one says whether the feed could be understood, the
    // inner one whether it offers an update. Both must hold before the fields are read.
    auto found = find_update(feed, "linux-x86_64", "0.2.0");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->url, "https://a/x");
    EXPECT_EQ((*found)->signature, "s1");
    EXPECT_EQ((*found)->version, "0.3.0");

    // No entry for the platform and no newer version are both a success that holds nothing, not an
    // error.
    auto other = find_update(feed, "linux-riscv64", "0.2.0");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    auto same = find_update(feed, "linux-x86_64", "0.3.0");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);

    // Without a platforms key the url and signature are taken from the top level. The leading v
    // does not hinder the comparison: v1.0 counts as newer than 0.2.0.
    const Json top = Json::parse(R"({"version":"v1.0","url":"https://t","signature":"s"})");
    auto at_top = find_update(top, "linux-x86_64", "0.2.0");
    ASSERT_TRUE(at_top && *at_top);
    EXPECT_EQ((*at_top)->url, "https://t");

    // A feed of the wrong shape is an error and not merely "no update": here a version that is a
    // number, platforms given as a list, and a null url.
    EXPECT_FALSE(find_update(Json::parse(R"({"version":3})"), "linux-x86_64", "0.2.0"));
    EXPECT_FALSE(find_update(Json::parse(R"({"version":"1","platforms":[]})"), "linux-x86_64", "0.2.0"));
    EXPECT_FALSE(find_update(Json::parse(R"({"version":"1","platforms":{"linux-x86_64":{"url":null}}})"),
                             "linux-x86_64", "0.2.0"));
}

TEST(SelfUpdateGate, InstalledCopiesOnly) {
    test::TempDir dir;
    // A CMakeCache.txt in the folder above bin makes this a development copy. The folder has no
    // marker either, yet the answer is the text for copies that are not installed, so that check
    // comes before the one on the bundle folder.
    test::write_text(dir / "tree/CMakeCache.txt", "");
    test::write_text(dir / "tree/bin/qrv", "");
    auto development = check_self_update_allowed(dir / "tree/bin/qrv", "https://qorvin.co");
    ASSERT_FALSE(development);
    EXPECT_EQ(development.error().message, kNotInstalledText);

    // The test makes nothing at this path; the refusal must point to the package manager and
    // repeat the download address that was passed in.
    auto packaged = check_self_update_allowed("/usr/lib/qorvin/qrv", "https://qorvin.co/download");
    ASSERT_FALSE(packaged);
    EXPECT_NE(packaged.error().message.find("package manager"), std::string::npos);
    EXPECT_NE(packaged.error().message.find("https://qorvin.co/download"), std::string::npos);

    test::write_text(dir / "app/qrv", "");
    test::write_text(dir / "app" / kBundleMarkerName, R"({"bundle":"Qorvin","files":["qrv"]})");
    EXPECT_TRUE(check_self_update_allowed(dir / "app/qrv", "https://qorvin.co"));

    // Beside the user's own files: the copy is installed, but its folder is not the bundle's.
    test::write_text(dir / "bin/qrv", "");
    test::write_text(dir / "bin/notes.txt", "");
    auto among_files = check_self_update_allowed(dir / "bin/qrv", "https://qorvin.co");
    ASSERT_FALSE(among_files);
    EXPECT_EQ(among_files.error().message, "Update now only replaces a Qorvin bundle folder; " +
                                               (dir / "bin").string() +
                                               " is not one: it has no qorvin-bundle.json. Nothing was changed.");

    // /usr/local lies below /usr but is left out of the package manager's area, so the rule is
    // more than a test for the /usr prefix.
    EXPECT_TRUE(is_package_managed("/usr/bin/qrv"));
    EXPECT_FALSE(is_package_managed("/usr/local/qorvin/qrv"));
    EXPECT_FALSE(is_package_managed("/opt/qorvin/qrv"));
}

// Turns each failure to run, a bad exit status included, into one text that equals no expected
// output, so callers need a single comparison. The fake program prints the VERSION file beside it
// and a line break, which is why the expected texts end in one.
std::string run_program(const fs::path& program) {
    auto run = platform::run_and_capture({program.string()});
    if (!run || !run->status.success()) return "<did not run>";
    return run->out;
}

// A member a signed bundle must not put into the program's folder, and the refusal it gets.
struct HostileMember {
    std::string name;
    std::function<bool(const fs::path&)> add;  // false with errno set when it cannot be made here
    std::string error;
    std::string needs_root = {};  // why only root can make it, for the members other users skip
};
// GoogleTest finds this function by its name and the argument's namespace, and uses it to print a
// parameter. Without it a failure would show the struct's raw bytes.
void PrintTo(const HostileMember& member, std::ostream* out) { *out << member.name; }

// An installed bundle (app/qrv printing app/VERSION) and a signed update bundle served from
// loopback: the feed, the archive, and a slow copy of it for the kill tests.
class Installer : public ::testing::Test {
protected:
    // The order matters: serve signs archive_ and puts it into the feed, so the archive must be
    // packed by then, and packing needs the new bundle.
    void SetUp() override {
        make_bundle(dir_ / "app", "0.2.0");
        make_bundle(dir_ / "new", "0.3.0");
        archive_ = tar_of(dir_ / "new");
        serve();
    }

    // The marker lists runtime as a folder, so a test may add members below it without touching
    // the marker. Anything new at the top of the bundle is a stranger to the marker.
    void make_bundle(const fs::path& folder, const std::string& version) {
        fs::create_directories(folder / "runtime");
        fs::copy_file(QRV_FAKE_APP, folder / "qrv");
        test::write_text(folder / "VERSION", version);
        test::write_text(folder / "runtime/data.txt", version);
        test::write_text(folder / kBundleMarkerName, R"({"bundle":"Qorvin","files":["qrv","VERSION","runtime"]})");
    }

    // Packs the folder's contents under ".", so the archive has no enclosing folder, and returns
    // the bytes. The running number gives each call its own file, so packing several bundles in
    // one test overwrites nothing.
    std::string tar_of(const fs::path& folder) {
        const fs::path out = dir_ / ("bundle-" + std::to_string(++tar_count_) + ".tar.gz");
        auto made = platform::run_and_capture({"tar", "--create", "--gzip", "--file", out.string(), "--directory",
                                               folder.string(), "."});
        // An ASSERT cannot stand in a function that returns a value, so a failed tar is only
        // recorded here and the test goes on.
        EXPECT_TRUE(made && made->status.success());
        return test::read_text(out);
    }

    // The defaults give a signature that fits the default feed: the comment names version 0.3.0
    // and the prehashed form is used. Tests for refusals change one of these and keep the rest.
    // The whole signature text is put in base64, the form the feed carries.
    std::string signature_for(const std::string& bytes, const std::string& comment = "version:0.3.0",
                              bool prehashed = true) {
        return base64_encode(test::sign_minisig(key_, bytes, comment, prehashed));
    }

    void serve() {
        auto& s = server_.server();
        s.Get("/releases.json", [this](const httplib::Request&, httplib::Response& res) {
            ++feed_requests_;
            // The feed is turned into text at each request, so set_feed takes effect although the
            // server is already running.
            res.set_content(to_compact_json(feed_), "application/json");
        });
        s.Get("/update.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            ++archive_requests_;
            // A separate field for the bytes sent lets a signature made for archive_ meet a
            // different file. While it is empty, archive_ itself is sent.
            res.set_content(served_archive_.empty() ? archive_ : served_archive_, "application/gzip");
        });
        s.Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            // A chunked answer names no size in advance, which is what leaves the total unknown to
            // the client. The provider is called again with the offset reached so far: 10000 bytes
            // would go out as 4096, 4096 and 1808, and the next call finds nothing left and ends
            // the answer.
            res.set_chunked_content_provider("application/gzip", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= archive_.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(archive_.data() + offset, std::min<std::size_t>(4096, archive_.size() - offset));
            });
        });
        s.Get("/missing.tar.gz", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/slow.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            // Here the size is announced but the bytes come slowly, at most 1024 after each pause
            // of 20 ms. An archive of 10240 bytes takes ten steps, so at least 200 ms, which
            // leaves time for a kill between the first progress report and the end.
            res.set_content_provider(archive_.size(), "application/gzip",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         const std::size_t take = std::min<std::size_t>(1024, archive_.size() - offset);
                                         return sink.write(archive_.data() + offset, take);
                                     });
        });
        // Handlers are registered before the start; the feed entry, which holds the server's own
        // address, is filled in after it.
        server_.start();
        set_feed("/update.tar.gz", signature_for(archive_));
    }

    // Builds the feed anew, so nothing from an earlier case stays in it. The version is written
    // twice, as latest for the release list and as version for find_update, and the entry is filed
    // under the target of the machine that runs the test.
    void set_feed(const std::string& path, const std::string& signature, const std::string& version = "0.3.0") {
        feed_ = Json::object();
        feed_["latest"] = version;
        feed_["releases"] = Json::array();
        feed_["version"] = version;
        feed_["platforms"][update_target()] = {{"url", server_.url(path)}, {"signature", signature}};
    }

    // Covers the usual call, with 0.2.0 running and the fixture's own key. Tests that need another
    // version, key, folder or hook call install_update themselves.
    Result<fs::path> install(const DownloadProgress& progress = {}) {
        return install_update(server_.url("/releases.json"), {key_.setting(), "0.2.0"}, dir_ / "app/qrv", progress);
    }

    // Looks beside the app folder, not in it, because the install keeps its work folders there. An
    // empty list means that it has cleaned up.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const auto name = entry.path().filename().string();
            // rfind with position 0 can match only at the start of the name, so this is a prefix
            // test.
            if (name.rfind(".app.update-", 0) == 0) names.push_back(name);
        }
        return names;
    }

    void expect_hostile_refused(const HostileMember& member, const fs::path& folder);

    // Checks the program's output and a data file, so a bundle mixed from both versions would be
    // noticed. It does not look for extra files in the app folder.
    void expect_untouched() {
        EXPECT_EQ(run_program(dir_ / "app/qrv"), "0.2.0\n");
        EXPECT_EQ(test::read_text(dir_ / "app/runtime/data.txt"), "0.2.0");
        EXPECT_TRUE(leftovers().empty());
    }

    test::TempDir dir_;
    test::TestKey key_ = test::make_test_key();
    test::LoopbackServer server_;
    Json feed_;
    std::string archive_;
    std::string served_archive_;
    // Both counters are raised on the server's thread and read by the test, hence the atomics.
    // They let a test show that an install stopped before it asked for anything.
    std::atomic<int> feed_requests_{0};
    std::atomic<int> archive_requests_{0};
    int tar_count_ = 0;
};

TEST_F(Installer, SwapsTheBundleAndRestartsIntoIt) {
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    auto installed = install([&](std::uint64_t done, std::optional<std::uint64_t> total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, dir_ / "app/qrv");

    ASSERT_FALSE(reports.empty());
    // Each report must be higher than the one before, so a repeated value fails as well. The last
    // one has to reach the full archive size, and the total must be known from the first report
    // on.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.back().first, archive_.size());
    for (const auto& report : reports) EXPECT_EQ(report.second, archive_.size());

    EXPECT_EQ(test::read_text(dir_ / "app/runtime/data.txt"), "0.3.0");
    EXPECT_EQ(test::read_text(dir_ / "app" / kBundleMarkerName), test::read_text(dir_ / "new" / kBundleMarkerName));
    EXPECT_TRUE(leftovers().empty());

    // The exec step gets the installed path; running that path starts the new program.
    fs::path started;
    std::vector<std::string> started_args;
    // The exec step is passed in, so the test can record its arguments instead of losing its own
    // process. The recorded path is then run as a separate program to show that it is the new one.
    auto restarted = restart_into(*installed, {"--restarted"}, [&](const fs::path& p, const std::vector<std::string>& a) {
        started = p;
        started_args = a;
        return Status{};
    });
    EXPECT_TRUE(restarted);
    EXPECT_EQ(started, dir_ / "app/qrv");
    EXPECT_EQ(started_args, std::vector<std::string>{"--restarted"});
    EXPECT_EQ(run_program(started), "0.3.0\n");
}

TEST_F(Installer, DownloadWithoutSizeReportsNoTotal) {
    // The same bytes and signature as in the normal case, only sent without a size, so a
    // difference in the reports comes from the transfer alone.
    set_feed("/chunked.tar.gz", signature_for(archive_));
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    auto installed = install([&](std::uint64_t done, std::optional<std::uint64_t> total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(installed) << installed.error().message;
    ASSERT_GT(reports.size(), 1u);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.back().first, archive_.size());
    // The total stays empty to the end; it is not filled in once the last byte has arrived.
    for (const auto& report : reports) EXPECT_EQ(report.second, std::nullopt);
    EXPECT_EQ(run_program(dir_ / "app/qrv"), "0.3.0\n");
}

TEST_F(Installer, RealExecReplacesTheProcess) {
    ASSERT_TRUE(install());
    // A child turns itself into the installed program through the real exec step.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // If the exec step returns, the child leaves through _exit(99). That keeps it from running the
    // rest of the test and the fixture's cleanup a second time, and the status 99 fails the check
    // in the parent.
    if (pid == 0) {
        // Open descriptors survive an exec, so once this file stands in for standard output the
        // new program writes into it.
        const int fd = ::open((dir_ / "exec.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        (void)restart_into(dir_ / "app/qrv", {"again"});
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The text proves two things at once: the new bundle's program ran, and the argument reached
    // it.
    EXPECT_EQ(test::read_text(dir_ / "exec.out"), "0.3.0 again\n");
}

TEST_F(Installer, RefusalsInstallNothing) {
    std::string tampered = archive_;
    // Flipping one bit is sure to change the byte and leaves the size as it was, so only the
    // content can give it away.
    tampered[tampered.size() / 2] ^= 1;
    const auto other = test::make_test_key();
    // This folder lacks both the program and the marker. The refusal expected below names the
    // missing qrv, so that is checked first.
    const std::string empty_bundle = [&] {
        fs::create_directories(dir_ / "empty");
        test::write_text(dir_ / "empty/VERSION", "0.3.0");
        return tar_of(dir_ / "empty");
    }();
    // The update's bundle must carry a marker that owns every file in it.
    const auto variant = [&](const std::string& name, const std::function<void(const fs::path&)>& change) {
        // Each variant is a full copy of the good bundle with one change, so the refusal can only
        // come from that change.
        fs::copy(dir_ / "new", dir_ / name, fs::copy_options::recursive);
        change(dir_ / name);
        return tar_of(dir_ / name);
    };
    const std::string unmarked = variant("unmarked", [](const fs::path& b) { fs::remove(b / kBundleMarkerName); });
    const std::string unlisted = variant("unlisted", [](const fs::path& b) { test::write_text(b / "extra.txt", "x"); });
    struct Case {
        std::string name;
        std::string path;
        std::string signature;
        // Left empty, the good archive is served.
        std::string served;
        std::string version;
        std::string error;
    };
    // Each case breaks one thing and keeps the rest valid. In "other version" the signature's
    // comment names 0.2.5 while the feed offers 0.3.0. In "downgrade" feed and signature agree on
    // 0.1.0, and the refusal comes from 0.1.0 being older than the running 0.2.0. The broken
    // signature texts at the end, whether garbage or mere padding, share one message.
    const std::vector<Case> cases = {
        {"tampered byte", "/update.tar.gz", signature_for(archive_), tampered, "0.3.0",
         "the update's signature does not match its file"},
        {"other key", "/update.tar.gz", base64_encode(test::sign_minisig(other, archive_, "version:0.3.0")), "",
         "0.3.0", "the update was signed with another key"},
        {"legacy", "/update.tar.gz", signature_for(archive_, "version:0.3.0", false), "", "0.3.0",
         "the update's signature uses the legacy algorithm; a prehashed signature is required"},
        {"other version", "/update.tar.gz", signature_for(archive_, "version:0.2.5"), "", "0.3.0",
         "the update's signature is for version 0.2.5, the feed offers 0.3.0"},
        {"downgrade", "/update.tar.gz", signature_for(archive_, "version:0.1.0"), "", "0.1.0",
         std::string(kNoUpdateText)},
        {"not a bundle", "/update.tar.gz", signature_for(empty_bundle), empty_bundle, "0.3.0",
         "the update is not a complete program bundle (no qrv in it)"},
        {"no marker", "/update.tar.gz", signature_for(unmarked), unmarked, "0.3.0",
         "the update is not a complete program bundle (it has no qorvin-bundle.json)"},
        {"a file the marker does not list", "/update.tar.gz", signature_for(unlisted), unlisted, "0.3.0",
         "the update is not a complete program bundle (it holds extra.txt, which its qorvin-bundle.json does not "
         "list)"},
        {"missing file", "/missing.tar.gz", signature_for(archive_), "", "0.3.0", "HTTP status client error (404"},
        {"garbage signature", "/update.tar.gz", "AAAA", "", "0.3.0", "the update's signature is not in minisign's format"},
        {"padding only", "/update.tar.gz", "=", "", "0.3.0", "the update's signature is not in minisign's format"},
        {"padding run", "/update.tar.gz", "========", "", "0.3.0",
         "the update's signature is not in minisign's format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_feed(c.path, c.signature, c.version);
        // Set in each round, also when it is empty, so that an archive from an earlier case is not
        // served again.
        served_archive_ = c.served;
        auto refused = install();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message.substr(0, c.error.size()), c.error) << refused.error().message;
        // The cases share one installed bundle, so each must leave it as it was or the next would
        // start from a different state.
        expect_untouched();
    }
}

// Serves `folder` as a signed update and expects the member's refusal with nothing installed.
void Installer::expect_hostile_refused(const HostileMember& member, const fs::path& folder) {
    SCOPED_TRACE(member.name);
    const std::string hostile = tar_of(folder);
    set_feed("/update.tar.gz", signature_for(hostile));
    served_archive_ = hostile;
    auto refused = install();
    ASSERT_FALSE(refused) << "installed";
    EXPECT_EQ(refused.error().message, member.error);
    expect_untouched();
    // Seen from app/runtime, the target ../../outside of one member is this path, so nothing may
    // have appeared here.
    EXPECT_FALSE(fs::exists(dir_ / "outside"));
}

// A signed bundle is still refused when it would put anything but files, folders and links that
// stay inside it into the program's folder.
TEST_F(Installer, HostileMembersInstallNothing) {
    const std::vector<HostileMember> members = {
        {"fifo", [](const fs::path& b) { return ::mkfifo((b / "runtime/pipe").c_str(), 0644) == 0; },
         "the update holds runtime/pipe, which is not a file, folder or link"},
        {"absolute link",
         [](const fs::path& b) { return ::symlink("/etc/passwd", (b / "runtime/passwd").c_str()) == 0; },
         "the update holds a link that leaves the bundle: runtime/passwd -> /etc/passwd"},
        {"link up and out",
         [](const fs::path& b) { return ::symlink("../../outside", (b / "runtime/out").c_str()) == 0; },
         "the update holds a link that leaves the bundle: runtime/out -> ../../outside"},
        {"out through another link",
         [](const fs::path& b) {
             // Read as plain text, the target of x collapses to runtime/up/runtime and seems to
             // stay inside. Followed step by step, runtime/up is the bundle's top, the second
             // runtime/up is the top again, and the last ".." leaves it. The check must therefore
             // resolve the links on the way. A link like runtime/up is accepted by itself, as
             // LinksThatStayInsideAreInstalled shows, so the refusal names x.
             return ::symlink("..", (b / "runtime/up").c_str()) == 0 &&
                    ::symlink("runtime/up/runtime/up/..", (b / "x").c_str()) == 0;
         },
         "the update holds a link that leaves the bundle: x -> runtime/up/runtime/up/.."},
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        // A folder of its own for each member keeps an earlier member from causing a later
        // refusal.
        const fs::path folder = dir_ / ("hostile-" + std::to_string(i));
        make_bundle(folder, "0.3.0");
        ASSERT_TRUE(members[i].add(folder)) << members[i].name << ": " << std::strerror(errno);
        expect_hostile_refused(members[i], folder);
    }
}

// Members only root can put into an archive that tar keeps: each its own test, skipped for
// other users.
class InstallerRootOnlyMember : public Installer, public ::testing::WithParamInterface<HostileMember> {};

TEST_P(InstallerRootOnlyMember, InstallsNothing) {
    const HostileMember& member = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << member.needs_root;
    const fs::path folder = dir_ / "hostile";
    make_bundle(folder, "0.3.0");
    if (!member.add(folder)) {
        // Even root can lack this right, for example in a container, so EPERM skips the test.
        // Another error means that the setup is broken, and the test fails.
        if (errno == EPERM) GTEST_SKIP() << "this process may not make the " << member.name << " here (EPERM)";
        FAIL() << member.name << ": " << std::strerror(errno);
    }
    expect_hostile_refused(member, folder);
}

// The member names become part of the test names, where GoogleTest does not accept spaces. That is
// why they are written as one word here, unlike the names in HostileMembersInstallNothing.
INSTANTIATE_TEST_SUITE_P(
    Members, InstallerRootOnlyMember,
    ::testing::Values(
        HostileMember{"devicenode",
                      [](const fs::path& b) {
                          return ::mknod((b / "runtime/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                      },
                      "the update holds runtime/null, which is not a file, folder or link",
                      "only root may make a device node"},
        HostileMember{"setuidfile",
                      [](const fs::path& b) {
                          test::write_text(b / "runtime/tool", "#!/bin/sh\n");
                          // 04755 is the set-uid bit 04000 on top of the ordinary mode 0755.
                          return ::chmod((b / "runtime/tool").c_str(), 04755) == 0;
                      },
                      "the update holds runtime/tool with a set-uid or set-gid bit",
                      "tar keeps a set-uid bit only when root runs it"},
        HostileMember{"setgidfolder",
                      [](const fs::path& b) {
                          fs::create_directories(b / "shared");
                          // 02755 is the set-gid bit 02000 on top of 0755, here on a folder, so
                          // folders are checked for these bits too. The marker does not list
                          // shared either, but the refusal names the bit, so the check of the
                          // members comes before that of the marker.
                          return ::chmod((b / "shared").c_str(), 02755) == 0;
                      },
                      "the update holds shared with a set-uid or set-gid bit",
                      "tar keeps a set-gid bit only when root runs it"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Installer, LinksThatStayInsideAreInstalled) {
    // Each target is read from the link's own folder: from runtime, ../VERSION is the bundle's
    // VERSION file and ".." is the bundle itself. The fourth link points at nothing, but its
    // target would lie inside, and that is enough for it to be kept.
    ASSERT_EQ(::symlink("data.txt", (dir_ / "new/runtime/current.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../VERSION", (dir_ / "new/runtime/version").c_str()), 0);
    ASSERT_EQ(::symlink("..", (dir_ / "new/runtime/bundle").c_str()), 0);
    ASSERT_EQ(::symlink("missing-yet", (dir_ / "new/runtime/later").c_str()), 0);
    // SetUp packed its archive before these links existed, so the changed bundle has to be packed
    // and signed again.
    served_archive_ = tar_of(dir_ / "new");
    set_feed("/update.tar.gz", signature_for(served_archive_));
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(test::read_text(dir_ / "app/runtime/current.txt"), "0.3.0");
    // This path crosses two links: runtime/bundle leads back to the app folder and runtime/version
    // leads on to VERSION. Both therefore still work after the swap.
    EXPECT_EQ(test::read_text(dir_ / "app/runtime/bundle/runtime/version"), "0.3.0");
    // The target does not exist, so the link itself is read and not a file behind it.
    EXPECT_EQ(fs::read_symlink(dir_ / "app/runtime/later"), "missing-yet");
}

TEST_F(Installer, NoKeyNoUpdateAndPlainHttpFetchNothing) {
    auto no_key = install_update(server_.url("/releases.json"), {"", "0.2.0"}, dir_ / "app/qrv", {});
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().message, kNoKeyText);

    auto current = install_update(server_.url("/releases.json"), {key_.setting(), "0.3.0"}, dir_ / "app/qrv", {});
    ASSERT_FALSE(current);
    EXPECT_EQ(current.error().message, kNoUpdateText);

    auto plain = install_update("http://example.com/releases.json", {key_.setting(), "0.2.0"}, dir_ / "app/qrv", {});
    ASSERT_FALSE(plain);
    // Only the archive counter is checked, because the second call has to read the feed to learn
    // that 0.3.0 is not newer than 0.3.0.
    EXPECT_EQ(archive_requests_.load(), 0);
    expect_untouched();
}

// The install replaces the program's whole folder, so it runs only in a folder that is the
// bundle's own; anywhere else it stops before any request, says why and changes nothing.
TEST_F(Installer, RefusesAFolderThatIsNotTheBundlesOwn) {
    const auto user_files = [](const fs::path& folder) {
        test::write_text(folder / "notes.txt", "mine");
        test::write_text(folder / "todo.md", "also mine");
    };
    const auto bundle_with_marker = [&](const std::string& marker) {
        // The marker text is copied into the returned function, which runs long after this call
        // has ended and its argument, a temporary, is gone.
        return [&, marker](const fs::path& folder) {
            make_bundle(folder, "0.2.0");
            // Replaces the valid marker that make_bundle has just written.
            test::write_text(folder / kBundleMarkerName, marker);
        };
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;  // the folder around qrv
        std::string reason;                         // ends in "(": only the start is fixed
    };
    const std::vector<Case> cases = {
        {"qrv among the user's files",
         [&](const fs::path& folder) {
             fs::create_directories(folder);
             fs::copy_file(QRV_FAKE_APP, folder / "qrv");
             user_files(folder);
         },
         "it has no qorvin-bundle.json"},
        {"a bundle the user put files into",
         [&](const fs::path& folder) {
             make_bundle(folder, "0.2.0");
             user_files(folder);
             // With this the folder holds three strangers, which the message names in full. Five
             // are cut to three names and a count in the tests for check_bundle_folder.
             test::write_text(folder / "photos/a.jpg", "jpeg");
         },
         "it holds notes.txt, photos and todo.md, which its qorvin-bundle.json does not list"},
        {"a marker without the program", bundle_with_marker(R"({"bundle":"Qorvin","files":["VERSION","runtime"]})"),
         "its qorvin-bundle.json does not list qrv"},
        {"another product's marker", bundle_with_marker(R"({"bundle":"Other","files":["qrv","VERSION","runtime"]})"),
         "its qorvin-bundle.json is not valid (bundle is not \"Qorvin\")"},
        {"a marker naming a file outside",
         bundle_with_marker(R"({"bundle":"Qorvin","files":["qrv","VERSION","runtime","../notes.txt"]})"),
         "its qorvin-bundle.json is not valid (files holds \"../notes.txt\", which is not a path inside the folder)"},
        {"a marker without files", bundle_with_marker(R"({"bundle":"Qorvin"})"),
         "its qorvin-bundle.json is not valid (files is not a list of texts)"},
        {"a marker that is not JSON", bundle_with_marker("{"), "its qorvin-bundle.json is not valid ("},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / ("place-" + std::to_string(i));
        c.make(folder);
        // Taken after the case has built its folder, and of the whole temporary folder, so a work
        // folder left beside the bundle would show as well as a change inside it.
        const auto before = snapshot(dir_.path());
        auto refused = install_update(server_.url("/releases.json"), {key_.setting(), "0.2.0"}, folder / "qrv", {});
        ASSERT_FALSE(refused) << "installed";
        const std::string expected =
            "Update now only replaces a Qorvin bundle folder; " + folder.string() + " is not one: " + c.reason;
        // For the text that is not JSON only the start is compared, since the JSON reader's own
        // words follow the bracket. Each reason must be non-empty for back() to be valid.
        if (c.reason.back() == '(') {
            EXPECT_EQ(refused.error().message.substr(0, expected.size()), expected) << refused.error().message;
        } else {
            EXPECT_EQ(refused.error().message, expected + ". Nothing was changed.");
        }
        EXPECT_EQ(snapshot(dir_.path()), before);
        // The counters are not reset between cases, so zero here also speaks for the cases before.
        EXPECT_EQ(feed_requests_.load(), 0);
        EXPECT_EQ(archive_requests_.load(), 0);
    }
}

// A file the user puts into the bundle's folder while the update downloads stops the swap.
TEST_F(Installer, AFileAddedDuringTheInstallStopsTheSwap) {
    InstallHooks hooks;
    // The hook runs after the folder has passed its first check, so this refusal can only come
    // from a second check made after the hook and before the swap.
    hooks.before_swap = [&] { test::write_text(dir_ / "app/notes.txt", "mine"); };
    auto refused = install_update(server_.url("/releases.json"), {key_.setting(), "0.2.0"}, dir_ / "app/qrv", {},
                                  nullptr, hooks);
    ASSERT_FALSE(refused) << "installed";
    EXPECT_EQ(refused.error().message,
              "Update now only replaces a Qorvin bundle folder; " + (dir_ / "app").string() +
                  " is not one: it holds notes.txt, which its qorvin-bundle.json does not list. Nothing was changed.");
    expect_untouched();
    // expect_untouched does not look at this file, so its bytes are checked separately: the user's
    // file must survive the refusal.
    EXPECT_EQ(test::read_text(dir_ / "app/notes.txt"), "mine");
}

// A kill -9 at a chosen point of a real install in a child process.
class InstallerKilled : public Installer, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallerKilled, LeavesAWorkingProgramAndTheNextInstallSucceeds) {
    const std::string mode = GetParam();
    // Only this mode needs the slow archive, because here the child writes its marker and carries
    // on downloading. In the two swap modes it writes the marker and then sleeps at the chosen
    // point, so the kill has time to arrive.
    if (mode == "download") set_feed("/slow.tar.gz", signature_for(archive_));
    const fs::path marker = dir_ / "marker";
    // The install runs in its own process because signal 9 cannot be caught and would end the test
    // as well. The arguments follow the order that install_child reads: feed, key, executable,
    // running version, mode, marker.
    auto child = platform::ChildProcess::spawn({QRV_INSTALL_CHILD, server_.url("/releases.json"), key_.setting(),
                                                (dir_ / "app/qrv").string(), "0.2.0", mode, marker.string()});
    ASSERT_TRUE(child) << child.error().message;
    bool ended_early = false;
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (fs::exists(marker)) return true;
            // A child that ends without writing the marker stops the wait at once, and the
            // assertion below then reports that instead of a timeout.
            ended_early = child->try_wait().has_value();
            return ended_early;
        },
        "the installer reached the point of the kill (" + marker.string() + " exists)"));
    ASSERT_FALSE(ended_early) << "the installer ended before the kill";
    child->kill();
    auto ended = child->wait();
    ASSERT_TRUE(ended);
    // The signal number shows that the kill ended the child. A normal exit between the marker and
    // the kill would fail here.
    EXPECT_EQ(ended->signal(), 9);

    // The swap is the dividing line: a kill before it leaves the complete old bundle, a kill after
    // it the complete new one.
    const std::string expected = mode == "after-swap" ? "0.3.0\n" : "0.2.0\n";
    EXPECT_EQ(run_program(dir_ / "app/qrv"), expected);
    // The program adds a line break to its output and the VERSION file has none, so one is added
    // before the two are compared.
    EXPECT_EQ(test::read_text(dir_ / "app/VERSION") + "\n", expected);

    // The next install clears what the killed one left behind.
    set_feed("/update.tar.gz", signature_for(archive_));
    if (mode == "after-swap") {
        // The new bundle is already in place, so the running version passed here is 0.3.0 and the
        // feed has nothing newer. The leftovers must still be gone afterwards, so the cleanup does
        // not depend on there being an update.
        auto again = install_update(server_.url("/releases.json"), {key_.setting(), "0.3.0"}, dir_ / "app/qrv", {});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, kNoUpdateText);
        EXPECT_TRUE(leftovers().empty());
        return;
    }
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(run_program(dir_ / "app/qrv"), "0.3.0\n");
    EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Points, InstallerKilled, ::testing::Values("download", "before-swap", "after-swap"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest does not accept hyphens in test names, so before-swap
                             // becomes beforeswap; the parameter itself keeps its hyphen, which
                             // the child compares. std::remove only moves the kept characters
                             // forward, and erase then cuts off the rest.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace qrv::update

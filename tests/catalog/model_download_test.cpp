/*
 * Drives download_model_files against a loopback host and checks three things together: the
 * progress reports, the files left in the model's folder and the number of requests made. Each
 * download writes to a part file, and only a complete file with the right digest gets the final
 * name, so the tests look for leftovers after success, failure and cancellation alike. Installs of
 * one model take turns through a lock file in its folder, which is tried with two threads and with
 * a second process. Recorder and names_in gather the reports and file names that the tests
 * compare.
 */
#include "catalog/model_download.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/digest.h"
#include "bounded_wait.h"
#include "platform/file_lock.h"

#include "catalog/model_files.h"
#include "storage_host.h"
#include "temp_dir.h"

namespace qrv::catalog {
namespace {
namespace fs = std::filesystem;
using qrv::test::read_text;
using qrv::test::TempDir;
using qrv::test::write_text;

// Keeps the reports in the order they came. The sink points back to this object, so the recorder
// has to outlive the download it is passed to.
struct Recorder {
    std::vector<ModelProgress> reports;
    ModelProgressSink sink() {
        return [this](ModelProgress p) { reports.push_back(std::move(p)); };
    }
};

// Every file name left in a model's folder, but for the folder's lock file.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code a missing folder gives an empty list instead of an exception, which suits
    // tests where the download may stop before creating one.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // The lock file stays behind after an install, so counting it would upset the exact lists
        // of names.
        if (entry.path() != model_lock_path(folder)) names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to make them comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DownloadModelFiles, InstallsEveryFileWithProgress) {
    test::StorageHost host;
    const std::string big(1536 * 1024, 'q');  // two reads: 1 MiB and the rest
    CatalogModel model = host.model("anime", "Anime", {{"2", big}, {"4", "four"}});
    TempDir dir;
    http::Client client;
    Recorder rec;
    ASSERT_TRUE(download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink()));

    const std::uint64_t total = big.size() + 4;
    // The total is 1572864 + 4 = 1572868 bytes. After the opening report at 0, the big file gives
    // 1048576 and 1572864, the small one adds its 4, and the closing report repeats the total with
    // done set.
    const std::vector<ModelProgress> expected{
        {"anime", 0, total, false, std::nullopt},
        {"anime", 1 << 20, total, false, std::nullopt},
        {"anime", big.size(), total, false, std::nullopt},
        {"anime", big.size() + 4, total, false, std::nullopt},
        {"anime", total, total, true, std::nullopt},
    };
    EXPECT_EQ(rec.reports, expected);
    EXPECT_EQ(read_text(model_file_path(dir.path(), "anime", "2", model.files["2"].sha256)), big);
    EXPECT_EQ(read_text(model_file_path(dir.path(), "anime", "4", model.files["4"].sha256)), "four");
    // Two names mean the two installed files and no part file beside them.
    EXPECT_EQ(names_in(dir / "anime").size(), 2u);
}

TEST(DownloadModelFiles, PresentFilesCauseNoRequest) {
    test::StorageHost host;
    CatalogModel model = host.model("anime", "Anime", {{"2", "two"}, {"4", "four"}});
    TempDir dir;
    write_text(model_file_path(dir.path(), "anime", "2", model.files["2"].sha256), "two");
    write_text(model_file_path(dir.path(), "anime", "4", model.files["4"].sha256), "four");
    http::Client client;
    Recorder rec;
    const int before = host.requests();
    ASSERT_TRUE(download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink()));
    EXPECT_EQ(host.requests(), before);
    // A file that is already there counts as received without being fetched, so the numbers still
    // climb from 0 to 3 to 7 before the closing report.
    const std::vector<ModelProgress> expected{
        {"anime", 0, 7, false, std::nullopt},
        {"anime", 3, 7, false, std::nullopt},
        {"anime", 7, 7, false, std::nullopt},
        {"anime", 7, 7, true, std::nullopt},
    };
    EXPECT_EQ(rec.reports, expected);
}

// A file under a verified name is trusted only when its size and digest are the catalogue's:
// anything else there (other bytes, a truncated file, a link, a folder) is replaced by a download.
TEST(DownloadModelFiles, WrongFileUnderTheVerifiedNameIsDownloadedAgain) {
    // Each entry gets past a weaker check: "tw0" has the right size, so only its digest gives it
    // away, and the link leads to the right bytes, so only a look at the path itself tells it from
    // a real file.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> plants{
        {"same size, other bytes", [](const fs::path& p) { write_text(p, "tw0"); }},
        {"truncated", [](const fs::path& p) { write_text(p, "tw"); }},
        {"link to the right bytes", [](const fs::path& p) {
             write_text(p.parent_path() / "elsewhere", "two");
             fs::create_symlink(p.parent_path() / "elsewhere", p);
         }},
    };
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        test::StorageHost host;
        CatalogModel model = host.model("anime", "Anime", {{"2", "two"}});
        TempDir dir;
        const fs::path path = model_file_path(dir.path(), "anime", "2", model.files["2"].sha256);
        fs::create_directories(path.parent_path());
        plant(path);
        http::Client client;
        Recorder rec;
        ASSERT_TRUE(download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink()));
        EXPECT_EQ(host.requests_for("/files/anime/2"), 1);
        // The link must be replaced and not written through. Reading the path would give "two" in
        // both cases, so the text alone cannot show the difference.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(read_text(path), "two");
    }
}

// Two installs of one model at once (two processes in life; two threads with their own lock
// handles here). The second starts while the first is half-way and gives up while the first
// finishes: the verified file must hold exactly the catalogue's bytes.
TEST(DownloadModelFiles, ConcurrentInstallsNeverCorruptTheVerifiedFile) {
    test::StorageHost host;
    std::string big(2 << 20, '\0');
    // The letter depends on the position, starting a, p, e because 7919 mod 26 is 15. A chunk of 1
    // MiB is not a multiple of the 26-letter cycle, so chunks that are swapped or written twice
    // change the digest, which a file of one repeated letter would not show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
    CatalogModel model = host.model("anime", "Anime", {{"2", big}});
    // Slows the host so that the first install is still under way when the second one starts.
    host.slow_down(std::chrono::milliseconds(4));
    TempDir dir;
    CancelFlag second_cancel;
    // Written on the first install's thread and polled on the test's, hence atomic.
    std::atomic<bool> second_may_start{false};
    Status first_result;
    std::thread first([&] {
        http::Client client;
        // The first install steers the second through its reports: at 1 MiB of 2 it lets the
        // second begin, and its closing report cancels the second one's wait.
        first_result = download_model_files(client, dir.path(), model, CancelFlag{}, [&](ModelProgress p) {
            if (p.received >= (1u << 20)) second_may_start = true;
            if (p.done) second_cancel.cancel();
        });
    });
    const auto halfway = qrv::test::wait_until([&] { return second_may_start.load(); },
                                               "the first install has received 1 MiB of the model");
    // A failed ASSERT returns from the test, and destroying a thread that was not joined ends the
    // whole program, so the join comes first.
    if (!halfway) first.join();
    ASSERT_TRUE(halfway);
    http::Client client;
    auto second = download_model_files(client, dir.path(), model, second_cancel, [](ModelProgress) {});
    first.join();
    ASSERT_TRUE(first_result) << first_result.error().message;
    // Both outcomes are allowed, because the second install may get its turn before it sees the
    // cancel. If it fails, the cancel must be the reason.
    if (!second) {
        EXPECT_EQ(second.error().message, "Cancelled");
    }
    const fs::path path = model_file_path(dir.path(), "anime", "2", model.files["2"].sha256);
    EXPECT_EQ(sha256_hex(read_text(path)), model.files["2"].sha256);
    // One name left means that neither install has left a part file behind.
    EXPECT_EQ(names_in(dir / "anime"), std::vector<std::string>{path.filename().string()});
}

// The lock is seen across processes: while another process holds it, nothing is requested and
// a cancel ends the wait.
TEST(DownloadModelFiles, WaitsForAnotherProcessHoldingTheFolderLock) {
    test::StorageHost host;
    CatalogModel model = host.model("anime", "Anime", {{"2", "two"}});
    TempDir dir;
    // The lock file lives in the model's folder, which no download has created yet, so the child
    // needs it to exist.
    fs::create_directories(dir / "anime");
    // The child reports through this pipe whether it got the lock; without that the download could
    // start before the lock is held.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test program
        auto held = platform::lock_file(model_lock_path(dir / "anime"), CancelFlag{});
        // A failed lock is reported as 'n' instead of silence, so the parent fails at once on the
        // byte and not after a long wait.
        const char byte = held ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        // A handled signal ends pause(), so it is called in a loop; the child must never return
        // into the test runner.
        for (;;) ::pause();  // holds the lock until the test kills it
    }
    ASSERT_TRUE(qrv::test::wait_until(
        [&] {
            // Polls with no timeout of its own so that wait_until keeps control of the deadline. A
            // plain read could block for good if the child died, since the parent holds the pipe's
            // write end open too.
            pollfd readable{ready[0], POLLIN, 0};
            return ::poll(&readable, 1, 0) == 1;
        },
        "the other process said whether it holds the folder lock"));
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    CancelFlag cancel;
    std::thread canceller([&] {
        // The delay gives the download time to reach the lock and wait there, so the cancel has a
        // wait to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancel.cancel();
    });
    http::Client client;
    Recorder rec;
    auto result = download_model_files(client, dir.path(), model, cancel, rec.sink());
    // The thread is joined and the child killed before the first ASSERT on the result, so a failed
    // check leaves neither behind.
    canceller.join();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cancelled");
    // The lock is taken before anything is requested, so a download that never got it has not
    // reached the host.
    EXPECT_EQ(host.requests(), 0);
    // Once the other process is gone the same call installs the model.
    ASSERT_TRUE(download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink()));
    EXPECT_EQ(read_text(model_file_path(dir.path(), "anime", "2", model.files["2"].sha256)), "two");
}

// Part files of a download that died are removed by the next install of that file.
TEST(DownloadModelFiles, AbandonedPartFilesAreRemoved) {
    test::StorageHost host;
    CatalogModel model = host.model("anime", "Anime", {{"2", "two"}});
    TempDir dir;
    const fs::path path = model_file_path(dir.path(), "anime", "2", model.files["2"].sha256);
    // This part file and the next one are named after the very file about to be installed, which
    // is what marks them as its leftovers.
    write_text(part_file_path(path, "0123456789abcdef"), "half");
    write_text(path.string() + ".part", "older style");
    write_text(dir / "anime" / "2x-bbbbbbbbbbbb.onnx.part", "another digest: not ours to judge");
    http::Client client;
    Recorder rec;
    ASSERT_TRUE(download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink()));
    std::vector<std::string> expected{"2x-bbbbbbbbbbbb.onnx.part", path.filename().string()};
    // The installed name contains a digest that may sort before or after the b's, so the expected
    // list is sorted the same way as names_in.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir / "anime"), expected);
}

// A model without files still gives an opening and a closing report, both 0 of 0, so whoever waits
// for done is not left hanging.
TEST(DownloadModelFiles, EmptyFilesMapTwoReports) {
    CatalogModel model;
    model.id = "nothing";
    http::Client client;
    Recorder rec;
    TempDir dir;
    ASSERT_TRUE(download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink()));
    const std::vector<ModelProgress> expected{{"nothing", 0, 0, false, std::nullopt}, {"nothing", 0, 0, true, std::nullopt}};
    EXPECT_EQ(rec.reports, expected);
}

TEST(DownloadModelFiles, FailuresLeaveNoPartAndNothingUnderTheFinalName) {
    struct Case {
        std::string name;
        std::string error;  // exact, or prefix ending in '*'
    };
    const Case cases[] = {
        {"404 on second", "HTTP status client error (404 Not Found) for url (*"},
        {"wrong digest", "checksum mismatch for Anime (4x)"},
        {"cancel before", "Cancelled"},
        {"plain http elsewhere", "refused non-https URL"},
        {"redirect to plain http", "refused non-https URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StorageHost host;
        // Both files are 4 bytes long, and "2" is fetched before "4". Apart from the early cancel,
        // the cases spoil only the second file, so each failure comes after one file was
        // installed.
        CatalogModel model = host.model("anime", "Anime", {{"2", "two!"}, {"4", "four"}});
        if (c.name == "404 on second") host.put("/files/anime/4", "missing", 404);
        if (c.name == "wrong digest") host.put("/files/anime/4", "tampered");
        if (c.name == "plain http elsewhere") model.files["4"].url = "http://example.com/four";
        // The https rule holds for the target of a redirect as well as for the address in the
        // catalogue.
        if (c.name == "redirect to plain http") host.redirect("/files/anime/4", "http://example.com/four");
        CancelFlag cancel;
        if (c.name == "cancel before") cancel.cancel();
        TempDir dir;
        http::Client client;
        Recorder rec;
        const int before = host.requests();
        auto result = download_model_files(client, dir.path(), model, cancel, rec.sink());
        ASSERT_FALSE(result);
        const std::string& text = result.error().message;
        if (c.error.ends_with('*')) EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1))) << text;
        else EXPECT_EQ(text, c.error);

        ASSERT_FALSE(rec.reports.empty());
        const ModelProgress& last = rec.reports.back();
        EXPECT_TRUE(last.done);
        // The closing report carries the same text as the returned error, so a listener that sees
        // only reports learns the cause too.
        EXPECT_EQ(last.error, text);
        const fs::path second = model_file_path(dir.path(), "anime", "4", model.files["4"].sha256);
        EXPECT_FALSE(fs::exists(second));
        for (const auto& name : names_in(dir / "anime")) EXPECT_FALSE(name.ends_with(".part")) << name;
        if (c.name == "cancel before") {
            EXPECT_EQ(host.requests(), before);
            EXPECT_EQ(last.received, 0u);
        } else {
            // The first file stays installed and counts in the failure report.
            EXPECT_TRUE(fs::exists(model_file_path(dir.path(), "anime", "2", model.files["2"].sha256)));
            // The digest can be checked only once the whole body is in, so the 8 bytes of
            // "tampered" are counted on top of the first file's 4, giving 12. The other failures
            // come before any byte of the second file, which leaves 4.
            EXPECT_EQ(last.received, c.name == "wrong digest" ? 4u + 8u : 4u);
        }
        if (c.name == "plain http elsewhere") {
            EXPECT_EQ(host.requests(), before + 1);  // only the first file
        }
    }
}

TEST(DownloadModelFiles, CancelDuringDownloadStopsAtTheNextRead) {
    test::StorageHost host;
    // At 1 MiB per read this takes several reads, so there is data left to skip when the cancel
    // comes.
    const std::string big(3 << 20, 'z');
    CatalogModel model = host.model("anime", "Anime", {{"2", big}});
    TempDir dir;
    http::Client client;
    CancelFlag cancel;
    std::vector<ModelProgress> reports;
    auto result = download_model_files(client, dir.path(), model, cancel, [&](ModelProgress p) {
        // The flag is set from inside the sink, on the download's own thread, so the cancel falls
        // between two reads without any timing. The count is looked at before p is moved away.
        if (p.received > 0) cancel.cancel();
        reports.push_back(std::move(p));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cancelled");
    EXPECT_EQ(reports.back().error, std::optional<std::string>("Cancelled"));
    // Fewer than 3 MiB shows that the download stopped early and did not first finish the file and
    // then report the cancel.
    EXPECT_LT(reports.back().received, big.size());
    EXPECT_TRUE(names_in(dir / "anime").empty());
}

TEST(DownloadModelFiles, UpperCaseDigestRedirectAndStaleSiblings) {
    test::StorageHost host;
    CatalogModel model = host.model("anime", "Anime", {{"2", "new two"}});
    // toupper is undefined for negative char values, hence the cast to unsigned char. The digest
    // check must accept upper-case hex just like lower-case.
    for (char& ch : model.files["2"].sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    host.put("/real/two", "new two");
    host.redirect("/files/anime/2", "/real/two");
    TempDir dir;
    // Finished files of the same scale, "2x.onnx" and "2x-bbbbbbbbbbbb.onnx", are removed once the
    // new one is in place. Part files of another digest and files of other scales stay; "20x-" is
    // there because it also begins with a 2, so a match on the digit alone would delete it.
    write_text(dir / "anime" / "2x.onnx", "legacy");
    write_text(dir / "anime" / "2x-bbbbbbbbbbbb.onnx", "older");
    write_text(dir / "anime" / "2x-bbbbbbbbbbbb.onnx.part", "partial");
    write_text(dir / "anime" / "4x-cccccccccccc.onnx", "other scale");
    write_text(dir / "anime" / "20x-cccccccccccc.onnx", "other scale");
    http::Client client;
    Recorder rec;
    auto result = download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink());
    ASSERT_TRUE(result) << result.error().message;
    const fs::path installed = model_file_path(dir.path(), "anime", "2", model.files["2"].sha256);
    EXPECT_EQ(read_text(installed), "new two");  // the redirect's own body never reaches the file
    const std::vector<std::string> expected{"20x-cccccccccccc.onnx", installed.filename().string(),
                                            "2x-bbbbbbbbbbbb.onnx.part", "4x-cccccccccccc.onnx"};
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names_in(dir / "anime"), sorted);
}

// The id has a capital and an underscore, which the id rule forbids. It is refused before the
// opening report, so unlike the other failures this one sends no closing report, and the caller
// has only the returned error.
TEST(DownloadModelFiles, InvalidIdFailsBeforeAnyReport) {
    CatalogModel model;
    model.id = "Anime_2";
    TempDir dir;
    http::Client client;
    Recorder rec;
    auto result = download_model_files(client, dir.path(), model, CancelFlag{}, rec.sink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "invalid model id Anime_2");
    EXPECT_TRUE(rec.reports.empty());
}

}  // namespace
}  // namespace qrv::catalog

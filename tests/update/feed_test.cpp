/*
 * Tests the reading, filtering and writing of the release feed. The reader and the writers are
 * tried on plain texts and values, while fetch_releases goes through a loopback HTTP server. The
 * fixture tests register their answer, start the server and only then fetch. The running version,
 * the snooze text and the current time are passed in as arguments, so a test can choose all three.
 */
#include "update/feed.h"

#include <gtest/gtest.h>

#include <atomic>

#include "loopback_server.h"

namespace qrv::update {
namespace {

TEST(ReadFeed, AcceptedForms) {
    // One text mixes three forms of a release: an object with all its keys, a list that is read by
    // position as version then date, and an object with only a version. The unknown key "extra"
    // may even hold a null, although a null in a known key is refused in the next test.
    auto feed = read_feed(R"({"latest":"0.3.0","extra":{"x":null},"releases":[
        {"version":"0.3.0","date":"2026-12-01","notes_url":"https://n","download_url":"https://d","notes":["a","b"]},
        ["0.2.5","2026-11-01"],
        {"version":"0.2.1"}]})");
    ASSERT_TRUE(feed) << feed.error().message;
    EXPECT_EQ(feed->latest, "0.3.0");
    ASSERT_EQ(feed->releases.size(), 3u);
    EXPECT_EQ(feed->releases[0], (Release{"0.3.0", "2026-12-01", "https://n", "https://d", {"a", "b"}}));
    // Fields that a release leaves out become empty texts and an empty list, not an error.
    EXPECT_EQ(feed->releases[1], (Release{"0.2.5", "2026-11-01", "", "", {}}));
    EXPECT_EQ(feed->releases[2], (Release{"0.2.1", "", "", "", {}}));

    // A feed without any key is valid and has an empty latest version; LatestMissingListsNothing
    // shows what a fetch makes of that.
    auto empty = read_feed("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->latest.empty());
    // The feed itself may be a list as well, with latest first and the releases second.
    auto array = read_feed(R"(["1.0",[]])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->latest, "1.0");
}

TEST(ReadFeed, InvalidDocuments) {
    // The groups are text that is not JSON, a key given twice at either level, a null or a wrong
    // type in a known key, a list with one element too many, and a value of the wrong kind. A
    // release list has room for five elements, so the sixth spoils it; the feed list has room for
    // two.
    const std::string_view bodies[] = {
        "",
        "not json",
        R"({"latest":"1","latest":"2"})",
        R"({"releases":[{"version":"1","version":"2"}]})",
        R"({"latest":null})",
        R"({"latest":3})",
        R"({"releases":null})",
        R"({"releases":[{"notes_url":null}]})",
        R"({"releases":[{"notes":[1]}]})",
        R"({"releases":[["1","d","n","u",[],"extra"]]})",
        R"(["1",[],"extra"])",
        R"("text")",
        R"({"releases":[5]})",
    };
    for (auto body : bodies) {
        SCOPED_TRACE(body);
        auto feed = read_feed(body);
        ASSERT_FALSE(feed);
        // Each of these faults gives the same fixed text, so callers can compare against one
        // constant.
        EXPECT_EQ(feed.error().message, kFeedInvalidText);
    }
}

TEST(Writers, KeyOrderAndNulls) {
    UpdatesInfo info{"0.2.0", {Release{"0.3.0", "2026-12-01", "", "", {}}}};
    // The JSON is compared as text, so the order of the keys counts. Empty texts and lists are
    // written out and not dropped.
    EXPECT_EQ(to_compact_json(updates_info_json(info)),
              R"({"current":"0.2.0","releases":[{"version":"0.3.0","date":"2026-12-01","notes_url":"","download_url":"","notes":[]}]})");
    // An unknown total keeps its key and is written as null.
    EXPECT_EQ(to_compact_json(update_progress_json(5, std::nullopt)), R"({"downloaded":5,"total":null})");
    EXPECT_EQ(to_compact_json(update_progress_json(5, 10)), R"({"downloaded":5,"total":10})");
}

class FetchReleases : public ::testing::Test {
protected:
    // Registers the one answer and starts the server, so a test calls it once, before fetch. The
    // handler holds copies of status and body because it runs after this method has returned.
    void serve(int status, std::string body) {
        server_.server().Get("/releases.json", [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
        server_.start();
    }
    // The default for now is the same instant that the last snooze text in
    // SnoozeHoldsBackWithoutRequest spells out; whoever changes one must change the other.
    Result<std::vector<Release>> fetch(const std::string& current = "0.2.0",
                                       std::optional<std::string> snooze = std::nullopt,
                                       std::int64_t now = 1797379140) {
        return fetch_releases(server_.url("/releases.json"), current, snooze, now);
    }
    test::LoopbackServer server_;
};

// Adds the date to the version so that entries of equal version can be told apart: 0.2.1 with date
// a gives 0.2.1@a, and a release without a date gives its version alone.
std::vector<std::string> versions(const std::vector<Release>& releases) {
    std::vector<std::string> out;
    for (const auto& r : releases) out.push_back(r.version + (r.date.empty() ? "" : "@" + r.date));
    return out;
}

TEST_F(FetchReleases, NewerOnlyNewestFirstStable) {
    // With 0.2.0 running, 0.1.0 and 0.2.0 itself drop out. The entries dated a, b and c rank as
    // equal, a leading v included, so they keep their feed order behind 0.3.0 and none is removed
    // as a duplicate.
    serve(200, R"({"latest":"0.3.0","releases":[{"version":"0.2.1","date":"a"},{"version":"0.3.0"},
        {"version":"0.1.0"},{"version":"0.2.1","date":"b"},{"version":"v0.2.1","date":"c"},{"version":"0.2.0"}]})");
    auto releases = fetch();
    ASSERT_TRUE(releases) << releases.error().message;
    EXPECT_EQ(versions(*releases), (std::vector<std::string>{"0.3.0", "0.2.1@a", "0.2.1@b", "v0.2.1@c"}));
}

TEST_F(FetchReleases, LatestNotNewerListsNothing) {
    // The field latest decides first: release 0.9.0 is newer than the running 0.2.0, but latest is
    // not, so the list stays empty.
    serve(200, R"({"latest":"0.2.0","releases":[{"version":"0.9.0"}]})");
    auto releases = fetch();
    ASSERT_TRUE(releases);
    EXPECT_TRUE(releases->empty());
}

TEST_F(FetchReleases, LatestMissingListsNothing) {
    // A missing latest is not replaced by the highest release in the list.
    serve(200, R"({"releases":[{"version":"0.9.0"}]})");
    auto releases = fetch();
    ASSERT_TRUE(releases);
    EXPECT_TRUE(releases->empty());
}

TEST_F(FetchReleases, ErrorStatusesAndBadBodies) {
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string error;
    };
    // The 404 and 500 answers carry {}, which is a valid feed, so these cases show that the status
    // wins over the body. 204 is a success status, so there it is the empty body that fails, as an
    // invalid feed.
    const std::vector<Case> cases = {
        {"/404", 404, "{}", "HTTP status client error (404 Not Found)"},
        {"/500", 500, "{}", "HTTP status server error (500 Internal Server Error)"},
        {"/204", 204, "", std::string(kFeedInvalidText)},
        {"/bad", 200, "{\"latest\":", std::string(kFeedInvalidText)},
        {"/dup", 200, R"({"latest":"1.0","latest":"2.0"})", std::string(kFeedInvalidText)},
        {"/null", 200, R"({"latest":"1.0","releases":[{"version":"1.0","notes_url":null}]})", std::string(kFeedInvalidText)},
    };
    for (const auto& c : cases) {
        server_.server().Get(c.path, [c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            if (!c.body.empty()) res.set_content(c.body, "application/json");
        });
    }
    server_.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto releases = fetch_releases(server_.url(c.path), "0.2.0", std::nullopt, 0);
        ASSERT_FALSE(releases);
        EXPECT_EQ(releases.error().message.substr(0, c.error.size()), c.error) << releases.error().message;
    }
}

TEST_F(FetchReleases, SnoozeHoldsBackWithoutRequest) {
    // Counted in the handler: the server's own count is taken after the answer went out.
    std::atomic<int> served{0};
    // The handler runs on the server's thread while the test reads the count, hence the atomic.
    server_.server().Get("/releases.json", [&served](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content(R"({"latest":"0.3.0","releases":[{"version":"0.3.0"}]})", "application/json");
    });
    server_.start();
    auto snoozed = fetch("0.2.0", "2999-01-01T00:00:00Z");
    ASSERT_TRUE(snoozed);
    EXPECT_TRUE(snoozed->empty());
    EXPECT_EQ(served.load(), 0);

    // A bare date, an unreadable text, a past instant and an instant equal to now are no snooze.
    for (std::string snooze : {"2999-01-01", "soon", "2000-01-01T00:00:00Z", "2026-12-15T23:59:00Z"}) {
        SCOPED_TRACE(snooze);
        auto fetched = fetch("0.2.0", snooze);
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->size(), 1u);
    }
    // The four texts cost one request each and the snoozed call before them cost none, so the
    // total is 0 + 4.
    EXPECT_EQ(served.load(), 4);
}

TEST(FetchReleasesTransport, RefusedAndUnreachable) {
    auto plain = fetch_releases("http://example.com/releases.json", "0.2.0", std::nullopt, 0);
    ASSERT_FALSE(plain);
    // No one listens on this port, so the connection fails and the code is Network. For the calls
    // before and after it, only the failure itself is checked.
    auto refused = fetch_releases("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/r.json",
                                  "0.2.0", std::nullopt, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Network);
    EXPECT_FALSE(fetch_releases("not a url", "0.2.0", std::nullopt, 0));
}

}  // namespace
}  // namespace qrv::update

/*
 * Fetches the update feed, turns it into releases and keeps those newer than the running version.
 * The body passes through the JSON parser into readers that accept each record either as a map or
 * as an array by position, and the first wrong type fails the whole feed. Such failures share one
 * context text, with the exact cause beneath it. The functions at the end build the JSON for
 * releases, update information and download progress.
 */
#include "update/feed.h"

#include <algorithm>
#include <chrono>

#include "base/http_client.h"
#include "catalog/http_status_text.h"
#include "update/version.h"

namespace qrv::update {
namespace {

Error invalid_feed(std::string cause) {
    return make_error(ErrorCode::Parse, std::move(cause)).context(std::string(kFeedInvalidText));
}

Status read_text(const Json& value, std::string& out, std::string_view key) {
    if (!value.is_string()) return invalid_feed(std::string(key) + ": " + describe_json_value(value) + ", expected a string");
    out = value.get<std::string>();
    return {};
}

Status read_texts(const Json& value, std::vector<std::string>& out, std::string_view key) {
    if (!value.is_array()) return invalid_feed(std::string(key) + ": " + describe_json_value(value) + ", expected a sequence");
    out.clear();
    for (const auto& item : value) {
        std::string line;
        if (auto read = read_text(item, line, key); !read) return read;
        out.push_back(std::move(line));
    }
    return {};
}

// The index is a position in kReleaseKeys, so the cases and that table must keep the same order;
// index 4, the notes, falls to the default.
Status read_release_field(std::size_t index, const Json& value, Release& r) {
    switch (index) {
        case 0: return read_text(value, r.version, "version");
        case 1: return read_text(value, r.date, "date");
        case 2: return read_text(value, r.notes_url, "notes_url");
        case 3: return read_text(value, r.download_url, "download_url");
        default: return read_texts(value, r.notes, "notes");
    }
}

// The order matters twice: it pairs each key with its case above and gives the element order of a
// release written as an array.
constexpr std::string_view kReleaseKeys[] = {"version", "date", "notes_url", "download_url", "notes"};

// Missing fields keep their defaults in both forms, so the array ["1.2.0"] sets only the version.
// A field that is present must have the right type, and null is refused.
Result<Release> release_from_json(const Json& value) {
    Release release;
    if (value.is_array()) {
        if (value.size() > std::size(kReleaseKeys)) return invalid_feed("release: too many elements");
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = read_release_field(i, value[i], release); !read) return read.error();
        }
        return release;
    }
    if (!value.is_object()) return invalid_feed("release: " + describe_json_value(value) + ", expected a map");
    for (std::size_t i = 0; i < std::size(kReleaseKeys); ++i) {
        const auto it = value.find(kReleaseKeys[i]);
        if (it == value.end()) continue;
        if (auto read = read_release_field(i, *it, release); !read) return read.error();
    }
    return release;
}

Status read_releases(const Json& value, std::vector<Release>& out) {
    if (!value.is_array()) return invalid_feed("releases: " + describe_json_value(value) + ", expected a sequence");
    for (const auto& item : value) {
        auto release = release_from_json(item);
        if (!release) return release.error();
        out.push_back(std::move(*release));
    }
    return {};
}

}  // namespace

Result<Feed> feed_from_json(const Json& document) {
    Feed feed;
    if (document.is_array()) {
        // Position 0 is latest and position 1 the releases. An empty array is a valid feed without
        // releases, but a third element is an error.
        if (document.size() > 2) return invalid_feed("feed: too many elements");
        if (document.size() > 0) {
            if (auto read = read_text(document[0], feed.latest, "latest"); !read) return read.error();
        }
        if (document.size() > 1) {
            if (auto read = read_releases(document[1], feed.releases); !read) return read.error();
        }
        return feed;
    }
    if (!document.is_object()) return invalid_feed("feed: " + describe_json_value(document) + ", expected a map");
    if (auto it = document.find("latest"); it != document.end()) {
        if (auto read = read_text(*it, feed.latest, "latest"); !read) return read.error();
    }
    if (auto it = document.find("releases"); it != document.end()) {
        if (auto read = read_releases(*it, feed.releases); !read) return read.error();
    }
    return feed;
}

Result<Feed> read_feed(std::string_view body) {
    auto document = parse_json(body);
    if (!document) return invalid_feed(document.error().message);
    return feed_from_json(*document);
}

Result<std::vector<Release>> fetch_releases(const std::string& url, const std::string& current,
                                            const std::optional<std::string>& snooze, std::int64_t now_unix) {
    // The snooze is tested before any request is made. A time that cannot be parsed is ignored,
    // and at the exact end of the snooze the feed is fetched again.
    if (snooze) {
        if (auto until = feed_time_to_unix(*snooze); until && now_unix < *until) return std::vector<Release>{};
    }
    http::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(10);
    auto response = http::send(request);
    if (!response) return response.error();
    // Error statuses are caught before parsing, so an error page is reported as an HTTP failure,
    // not as an invalid feed.
    if (response->status >= 400 && response->status <= 599) {
        return make_error(ErrorCode::Http, catalog::http_status_error_text(response->status, response->final_url));
    }
    auto feed = read_feed(response->body);
    if (!feed) return feed.error();
    // The feed's latest field decides first: if it is not newer than the current version, the
    // result is empty whatever the release list holds.
    if (!version_newer(feed->latest, current)) return std::vector<Release>{};

    std::vector<Release> newer;
    for (auto& release : feed->releases) {
        if (version_newer(release.version, current)) newer.push_back(std::move(release));
    }
    // Sorts newest first. With current 1.4, a feed listing 1.4, 1.5 and 1.6 yields 1.6, then 1.5;
    // releases of equal rank keep the feed's order.
    std::stable_sort(newer.begin(), newer.end(),
                     [](const Release& x, const Release& y) { return version_newer(x.version, y.version); });
    return newer;
}

// Writes all five keys even when a field is empty, so a reader need not test for missing ones.
Json release_json(const Release& release) {
    Json out = Json::object();
    out["version"] = release.version;
    out["date"] = release.date;
    out["notes_url"] = release.notes_url;
    out["download_url"] = release.download_url;
    out["notes"] = release.notes;
    return out;
}

Json updates_info_json(const UpdatesInfo& info) {
    Json out = Json::object();
    out["current"] = info.current;
    Json releases = Json::array();
    for (const auto& release : info.releases) releases.push_back(release_json(release));
    out["releases"] = std::move(releases);
    return out;
}

Json update_progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    Json out = Json::object();
    out["downloaded"] = downloaded;
    // An unknown size is written as null, which keeps it distinct from a total of 0.
    out["total"] = total ? Json(*total) : Json(nullptr);
    return out;
}

}  // namespace qrv::update

#pragma once
// The release feed (releases.json) as the update check reads it, and the check itself:
// fetch -> strict read -> keep versions newer than ours, newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qrv::update {

// Field order is the reply's key order.
struct Release {
    std::string version;
    std::string date;
    std::string notes_url;
    std::string download_url;
    std::vector<std::string> notes;

    bool operator==(const Release&) const = default;
};

struct Feed {
    std::string latest;
    std::vector<Release> releases;
};

// The reply of the update check.
struct UpdatesInfo {
    std::string current;
    std::vector<Release> releases;
};

inline constexpr std::string_view kFeedInvalidText = "releases.json is not valid JSON";

// Every field optional; a present field must have its type (null never stands for a text or a
// list); unknown keys are skipped; a duplicate key, an array record with extra elements, or
// bytes that are not JSON fail with kFeedInvalidText (ErrorCode::Parse; the reader's message is
// the cause).
[[nodiscard]] Result<Feed> read_feed(std::string_view body);
// The same for an already parsed value (the updater reads its own keys from the same document).
[[nodiscard]] Result<Feed> feed_from_json(const Json& document);

// Blocking. Snoozed (`snooze` reads as an instant after `now_unix`): the empty list, no request.
// Otherwise one GET with a 10 s limit; transport errors, refused addresses and statuses 400-599
// fail with the HTTP client's text. The newer releases, newest first, equal versions in feed
// order; empty when `latest` is not newer than `current`. Any thread.
[[nodiscard]] Result<std::vector<Release>> fetch_releases(const std::string& url, const std::string& current,
                                                          const std::optional<std::string>& snooze,
                                                          std::int64_t now_unix);

// Compact writers with the records' key order.
[[nodiscard]] Json release_json(const Release& release);
[[nodiscard]] Json updates_info_json(const UpdatesInfo& info);
// {"downloaded":N,"total":N|null}
[[nodiscard]] Json update_progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total);

}  // namespace qrv::update

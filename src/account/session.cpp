/*
 * Converts a Session to JSON text and back, and keeps that text in one file inside a folder the
 * caller names. Reading goes from read_session_file into session_from_bytes, which parses the
 * bytes into a tree and then walks them again as events to catch repeated members. The inner
 * function supplies the reason for a failure and the outer one puts the file name in front;
 * parse_session and load_session_file take the same path but drop the reason. Saving goes through
 * session_to_text into an atomic write. Nothing is cached between calls.
 */
#include "account/session.h"

#include <sys/stat.h>

#include <array>
#include <system_error>

#include "base/file_io.h"
#include "base/json.h"

namespace qrv::account {
namespace {

// The order matters: the index of a name here is also its index in counts and values, and values
// is passed on in the order of the Session fields.
constexpr std::array<std::string_view, 3> kFieldNames = {"token", "email", "user_id"};

// Counts how often each session member appears at the top level of the document. The regular
// reader is told to accept duplicates elsewhere, because members with other names may repeat.
class TopLevelKeyCounter : public nlohmann::json_sax<Json> {
public:
    std::array<int, 3> counts{};

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { ++depth_; return true; }
    bool end_object() override { --depth_; return true; }
    bool start_array(std::size_t) override { ++depth_; return true; }
    bool end_array() override { --depth_; return true; }
    bool key(string_t& name) override {
        // The outermost object has already raised depth_ to 1 when its keys arrive. In
        // {"token":"a","x":{"token":"b"}} the second token comes at depth 2, so the count stays 1.
        if (depth_ != 1) return true;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (name == kFieldNames[i]) ++counts[i];
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false makes sax_parse stop and return false as well.
        return false;
    }

private:
    int depth_ = 0;
};

// Why the bytes are not a session, in words that never quote them: the file holds a credential.
Result<Session> session_from_bytes(std::string_view bytes) {
    const auto invalid = [](std::string text) { return make_error(ErrorCode::Parse, std::move(text)); };
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto parsed = parse_json(bytes, options);
    if (!parsed) return invalid("is not valid JSON");
    if (!parsed->is_object()) return invalid("does not hold an object");

    // The tree keeps a single value for a repeated name, so duplicates can only be seen by going
    // through the bytes again.
    TopLevelKeyCounter counter;
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &counter)) return invalid("is not valid JSON");
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (counter.counts[i] > 1) return invalid("holds " + std::string(kFieldNames[i]) + " more than once");
    }

    const Json& object = *parsed;
    std::array<std::string, 3> values;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        const std::string name(kFieldNames[i]);
        const auto it = object.find(name);
        if (it == object.end()) {
            // Only user_id may be absent, which leaves its value empty. A user_id of null is
            // present but not a string, so it is refused below.
            if (name != "user_id") return invalid("has no " + name);
        } else if (!it->is_string()) {
            return invalid("has a non-text " + name);
        } else {
            values[i] = it->get<std::string>();
        }
    }
    return Session{std::move(values[0]), std::move(values[1]), std::move(values[2])};
}

}  // namespace

bool operator==(const Session& a, const Session& b) {
    return a.token == b.token && a.email == b.email && a.user_id == b.user_id;
}

std::string session_to_text(const Session& session) {
    Json object = Json::object();
    object["token"] = session.token;
    object["email"] = session.email;
    object["user_id"] = session.user_id;
    return to_pretty_json(object);
}

std::optional<Session> parse_session(std::string_view bytes) {
    auto session = session_from_bytes(bytes);
    if (!session) return std::nullopt;
    return std::move(*session);
}

Result<std::optional<Session>> read_session_file(const std::filesystem::path& folder) {
    auto bytes = read_regular_file(folder / kSessionFileName, kSettingsFileLimit);
    if (!bytes) {
        // No file is a success holding an empty optional, which lets callers tell "signed out"
        // from a file that exists but cannot be used.
        if (bytes.error().code == ErrorCode::NotFound) return std::optional<Session>{};
        return make_error(bytes.error().code,
                          std::string(kSessionFileName) + " cannot be read (" + bytes.error().message + ")");
    }
    auto session = session_from_bytes(*bytes);
    if (!session) return make_error(ErrorCode::Parse, std::string(kSessionFileName) + " " + session.error().message);
    return std::optional<Session>(std::move(*session));
}

std::optional<Session> load_session_file(const std::filesystem::path& folder) {
    auto session = read_session_file(folder);
    if (!session) return std::nullopt;
    return std::move(*session);
}

Status save_session_file(const std::filesystem::path& folder, const Session& session) {
    std::error_code ec;
    // Must be asked before create_folders, after which the folder exists either way. The mode of a
    // folder that was already there is left alone.
    const bool existed = std::filesystem::is_directory(folder, ec);
    if (auto made = create_folders(folder); !made) return made;
    // A folder made here holds a credential: keep it to the current user.
    if (!existed) ::chmod(folder.c_str(), 0700);
    return write_file_atomic(folder / kSessionFileName, session_to_text(session), 0600u);
}

void delete_session_file(const std::filesystem::path& folder) noexcept {
    // With an error_code, remove reports failure through it instead of throwing, so a missing file
    // passes quietly.
    std::error_code ec;
    std::filesystem::remove(folder / kSessionFileName, ec);
}

}  // namespace qrv::account

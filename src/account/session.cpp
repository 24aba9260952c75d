#include "account/session.h"

#include <sys/stat.h>

#include <array>
#include <system_error>

#include "base/file_io.h"
#include "base/json.h"

namespace qrv::account {
namespace {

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
        if (depth_ != 1) return true;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (name == kFieldNames[i]) ++counts[i];
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
};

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
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto parsed = parse_json(bytes, options);
    if (!parsed || !parsed->is_object()) return std::nullopt;

    TopLevelKeyCounter counter;
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &counter)) return std::nullopt;
    for (int count : counter.counts) {
        if (count > 1) return std::nullopt;
    }

    const Json& object = *parsed;
    const auto text_member = [&](std::string_view name, bool required) -> std::optional<std::string> {
        const auto it = object.find(std::string(name));
        if (it == object.end()) return required ? std::nullopt : std::optional<std::string>(std::string());
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto token = text_member("token", true);
    auto email = text_member("email", true);
    auto user_id = text_member("user_id", false);
    if (!token || !email || !user_id) return std::nullopt;
    return Session{std::move(*token), std::move(*email), std::move(*user_id)};
}

std::optional<Session> load_session_file(const std::filesystem::path& folder) {
    auto bytes = read_regular_file(folder / kSessionFileName, kSettingsFileLimit);
    if (!bytes) return std::nullopt;
    return parse_session(*bytes);
}

Status save_session_file(const std::filesystem::path& folder, const Session& session) {
    std::error_code ec;
    const bool existed = std::filesystem::is_directory(folder, ec);
    if (auto made = create_folders(folder); !made) return made;
    // A folder made here holds a credential: keep it to the current user.
    if (!existed) ::chmod(folder.c_str(), 0700);
    return write_file_atomic(folder / kSessionFileName, session_to_text(session), 0600u);
}

void delete_session_file(const std::filesystem::path& folder) noexcept {
    std::error_code ec;
    std::filesystem::remove(folder / kSessionFileName, ec);
}

}  // namespace qrv::account

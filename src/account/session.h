#pragma once
// The signed-in state kept in session.json in the application data folder. The file exists
// exactly while a user is signed in on this machine; a missing or unusable file means signed out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qrv::account {

struct Session {
    std::string token;    // the desktop bearer token; a credential, never logged
    std::string email;    // as the account service reported it
    std::string user_id;  // may be empty; handed to analytics as the signed-in user
};

bool operator==(const Session& a, const Session& b);

inline constexpr std::string_view kSessionFileName = "session.json";

// The written form: a two-space indented object with token, email, user_id in this order and
// no final line break. Pure.
[[nodiscard]] std::string session_to_text(const Session& session);

// Reads the written form or any JSON object where token and email are strings, user_id is a
// string or absent, none of the three is given twice; other members are skipped. None for
// anything else. Pure.
[[nodiscard]] std::optional<Session> parse_session(std::string_view bytes);

// session.json in `folder`; none when it is missing, unreadable or invalid. Reports nothing.
[[nodiscard]] std::optional<Session> load_session_file(const std::filesystem::path& folder);
// The same, telling why a file that is there cannot be used: "session.json is not valid JSON",
// "session.json has no token", "session.json cannot be read (...)". A missing file is none. The
// text never quotes the file, which holds a credential.
[[nodiscard]] Result<std::optional<Session>> read_session_file(const std::filesystem::path& folder);

// Creates `folder` (and parents) when missing, then replaces session.json whole: the bytes go to
// a temporary file created with mode 0600 that is renamed over the old file, so the file is
// never half written and never readable by others. Fails with the OS error.
[[nodiscard]] Status save_session_file(const std::filesystem::path& folder, const Session& session);

// Removes session.json from `folder`; every failure (missing file included) is ignored.
void delete_session_file(const std::filesystem::path& folder) noexcept;

}  // namespace qrv::account

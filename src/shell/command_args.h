#pragma once
// Reading the named arguments of a command call. Every failure is the dispatcher's argument
// error (ErrorCode::Invalid): "invalid args `KEY` for command `NAME`: REASON". Counts, sizes and
// lists are read with the bound of what the page can use, so no call can ask for unbounded work.
// Texts (text, optional_text, one_of, texts) and settings records, which reach the system as paths,
// names and program arguments, are refused when they hold a NUL character; values read as JSON
// (json, optional_json) are kept as data and taken as they are.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "settings/prefs.h"

namespace qrv::shell {

class CommandArgs {
public:
    // `args` is the call's JSON value (normally an object); `command` names the command in errors.
    CommandArgs(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}

    [[nodiscard]] Result<std::string> text(const std::string& key) const;
    [[nodiscard]] Result<bool> boolean(const std::string& key) const;
    [[nodiscard]] Result<std::uint64_t> u64(const std::string& key) const;
    // A u64 from `min` to `max`; outside them: "invalid value: integer `0`, expected a u64 of at
    // least 1" (or "of at most MAX", "from MIN to MAX").
    [[nodiscard]] Result<std::uint64_t> u64_within(const std::string& key, std::uint64_t min,
                                                   std::uint64_t max) const;
    [[nodiscard]] Result<std::int64_t> i64(const std::string& key) const;
    [[nodiscard]] Result<std::optional<double>> optional_number(const std::string& key) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_text(const std::string& key) const;
    // One of `choices`, compared exactly; else "unknown variant `x`, expected one of `a`, `b`".
    [[nodiscard]] Result<std::string> one_of(const std::string& key, std::initializer_list<std::string_view> choices) const;
    // At most `max_count` texts; a longer list: "invalid length N, expected at most MAX texts".
    [[nodiscard]] Result<std::vector<std::string>> texts(const std::string& key, std::size_t max_count) const;
    // Any value, null included; missing is an error.
    [[nodiscard]] Result<Json> json(const std::string& key) const;
    // Any value; missing or null gives nothing.
    [[nodiscard]] Result<std::optional<Json>> optional_json(const std::string& key) const;
    // An object (or array) read as a settings record: unknown keys ignored, absent keys default.
    [[nodiscard]] Result<settings::Prefs> prefs(const std::string& key) const;
    // A progress channel the page's bridge created: {"__channel__": id}. Send with
    // AppHost::send_channel.
    [[nodiscard]] Result<std::uint64_t> channel(const std::string& key) const;

    // The argument error for `key` with the body's own reason (a value read whole and checked after).
    [[nodiscard]] Error invalid(const std::string& key, const std::string& reason) const;

private:
    [[nodiscard]] const Json* member(const std::string& key) const;
    [[nodiscard]] Error missing(const std::string& key) const;
    [[nodiscard]] Error with_nul(const std::string& key) const;
    [[nodiscard]] Error wrong(const std::string& key, const Json& found, const std::string& expected) const;

    const Json& args_;
    std::string command_;
};

}  // namespace qrv::shell

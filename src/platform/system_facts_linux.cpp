/*
 * Reads identifying facts about a Linux machine from small text files, plus the memory size from a
 * system call. The readers fetch a file's text and pass it to a parser that touches no files, so
 * parsing can be exercised with plain strings. The machine id and the boot id go through the same
 * parser and so obey the same format rule. Unreadable files and unusable text end in an empty
 * optional, an empty string or a NotFound error, depending on the function. No state is kept
 * between calls, so a fact is read afresh on each request.
 */
#include "platform/system_facts.h"

#include <sys/sysinfo.h>

#include "base/file_io.h"
#include "base/text_lines.h"

namespace qrv::platform {
namespace {

constexpr std::string_view kBlank = " \t\r\n\v\f";

// Returns a view into the caller's text, which must outlive the result. For " ab \n" first is 1
// and last is 2, so two characters from index 1 remain: "ab".
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}


// The value of an os-release assignment: shell quoting as the os-release format allows it.
std::string unquote_os_release(std::string_view value) {
    // Single quotes take everything between them literally, backslashes included. The size check
    // keeps a lone quote character from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    const bool double_quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (double_quoted) value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            // Inside double quotes only these are escapes; unquoted, any character is.
            if (!double_quoted || next == '"' || next == '\\' || next == '$' || next == '`') {
                out.push_back(next);
                // Skips the escaped character, so that in a pair of backslashes the second does
                // not start another escape.
                ++i;
                continue;
            }
        }
        // An unrecognised escape inside double quotes arrives here with its backslash: "a\tb" in
        // quotes keeps all four characters, while the same text unquoted becomes atb.
        out.push_back(value[i]);
    }
    return out;
}

}  // namespace

std::optional<std::string> parse_machine_id(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        if (line.empty()) continue;
        // Only the first non-blank line counts.
        if (line.size() < 8 || line.find_first_not_of("0123456789abcdefABCDEF-") != std::string_view::npos) break;
        std::string id(line);
        for (char& c : id) {
            // Upper case gives one spelling for ids that differ only in letter case, so they
            // compare equal as strings. Digits and "-" pass through unchanged.
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
        return id;
    }
    return std::nullopt;
}

Result<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        auto text = read_file(path);
        // An unreadable file and a file with an unusable id are treated alike: the next candidate
        // is tried.
        if (!text) continue;
        if (auto id = parse_machine_id(*text)) return *id;
    }
    return make_error(ErrorCode::NotFound, "no machine id");
}

Result<std::string> read_machine_id() {
    return read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

std::optional<std::string> boot_id() {
    auto text = read_file("/proc/sys/kernel/random/boot_id");
    if (!text) return std::nullopt;
    // The kernel writes the boot id as a UUID, 36 characters of hex digits and dashes, which
    // satisfies the machine id rule. The dashes stay in the result.
    return parse_machine_id(*text);
}

std::optional<std::string> parse_os_release_pretty_name(std::string_view text) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        // substr shortens the count on a line shorter than the key, so such a line simply compares
        // unequal. The key must start the trimmed line, so a commented-out assignment does not
        // match.
        if (line.substr(0, kKey.size()) != kKey) continue;
        std::string value = unquote_os_release(trim(line.substr(kKey.size())));
        // The first assignment found decides; an empty one ends the search without a name.
        if (value.empty()) break;
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> os_pretty_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        auto text = read_file(path);
        if (!text) continue;
        return parse_os_release_pretty_name(*text);
    }
    return std::nullopt;
}

std::string parse_cpuinfo_model_name(std::string_view text) {
    for (const std::string_view line : split_lines(text)) {
        const auto colon = line.find(':');
        // /proc/cpuinfo pads its keys with tabs before the colon, so the key is trimmed before the
        // comparison. Splitting at the first colon leaves any later colon in the value.
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "model name") continue;
        return std::string(trim(line.substr(colon + 1)));
    }
    return {};
}

std::string cpu_model_name() {
    auto text = read_file("/proc/cpuinfo");
    return text ? parse_cpuinfo_model_name(*text) : std::string();
}

std::optional<std::uint64_t> total_memory_bytes() {
    struct sysinfo info{};
    if (::sysinfo(&info) != 0) return std::nullopt;
    // totalram counts units of mem_unit bytes; a unit of 0 is taken as one byte.
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    const std::uint64_t total = static_cast<std::uint64_t>(info.totalram);
    // Dividing the limit first detects an overflow before the product could wrap; such a total is
    // reported as the largest value. Normally the product is returned: 4194304 units of 4096 bytes
    // give 17179869184 bytes, or 16 GiB.
    if (unit != 0 && total > UINT64_MAX / unit) return UINT64_MAX;
    return total * unit;
}

}  // namespace qrv::platform

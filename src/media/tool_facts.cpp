/*
 * Remembers answers about tool programs in one process-wide store backed by a JSON file. A lookup
 * loads the file on first need and then answers from memory, matching the tool by canonical path
 * and file stamp. A change reads the file again, edits the tool's entry, replaces the file and
 * only then updates the memory. One mutex is held through each of these operations, file work
 * included. Nothing is read or kept until a folder has been set.
 */
#include "media/tool_facts.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/system_facts.h"
#include "platform/user_dirs.h"

namespace qrv::media {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "tool-facts.json";
// A file with another number counts as empty and is replaced by the next write, so raise this when
// the layout or the meaning of a kept fact changes.
constexpr std::uint64_t kVersion = 1;
// Each copy of the program has its own tools; a few copies side by side keep theirs.
constexpr std::size_t kMostTools = 8;

struct Entry {
    std::string path;  // canonical
    FileStamp stamp;
    std::map<std::string, std::string> facts;
};

// The mutex guards all the other fields. `loaded` tells a file that was read and gave no entries
// from one not read yet, so an absent file is not looked for at each lookup.
struct Store {
    std::mutex mutex;
    std::optional<fs::path> folder;
    bool loaded = false;
    std::vector<Entry> entries;  // of this start of the computer, as last read or written
};

Store& store() {
    static Store s;
    return s;
}

// Empty when the system gives no boot id. Facts are then neither read nor written, since a restart
// could not be noticed.
const std::string& this_boot() {
    static const std::string boot = platform::boot_id().value_or("");
    return boot;
}

std::optional<std::uint64_t> u64_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !is_json_u64(*it)) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::int64_t> i64_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // A value such as 9223372036854775808 is an integer to the parser but does not fit int64_t;
    // converting it would give a negative time.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// One entry exactly as to_json writes it; nothing for any other shape.
std::optional<Entry> entry_from_json(const Json& j) {
    // The seven are path, facts and the five stamp numbers. As each is also looked up by name, the
    // count rules out extra members; a field added to to_json must be added here and counted, or
    // every entry written is refused.
    if (!j.is_object() || j.size() != 7) return std::nullopt;
    const auto path = j.find("path");
    const auto facts = j.find("facts");
    if (path == j.end() || !path->is_string() || facts == j.end() || !facts->is_object()) return std::nullopt;
    const auto device = u64_member(j, "device"), inode = u64_member(j, "inode"), size = u64_member(j, "size");
    const auto modified = i64_member(j, "modified_ns"), changed = i64_member(j, "changed_ns");
    if (!device || !inode || !size || !modified || !changed) return std::nullopt;
    Entry entry{path->get<std::string>(), {{*device, *inode}, *size, *modified, *changed}, {}};
    for (const auto& [name, value] : facts->items()) {
        if (!value.is_string()) return std::nullopt;
        entry.facts.emplace(name, value.get<std::string>());
    }
    return entry;
}

Json to_json(const Entry& e) {
    Json facts = Json::object();
    for (const auto& [name, value] : e.facts) facts[name] = value;
    return Json{{"path", e.path},
                {"device", e.stamp.identity.device},
                {"inode", e.stamp.identity.inode},
                {"size", e.stamp.size},
                {"modified_ns", e.stamp.modified_ns},
                {"changed_ns", e.stamp.changed_ns},
                {"facts", std::move(facts)}};
}

// The file's entries when it is the user's own, reads exactly as written here and was written since
// this start of the computer; none otherwise.
std::vector<Entry> read_entries(const fs::path& file) {
    auto fd = open_regular_file(file);
    // Ownership is checked on the open descriptor that is then read, so a file put under the same
    // name in between is not read unchecked.
    if (!fd || !private_to_user(fd->get())) return {};
    auto text = read_open_file(fd->get(), file, kSettingsFileLimit);
    if (!text) return {};
    auto json = parse_json(*text);
    if (!json || !json->is_object() || json->size() != 3) return {};
    const auto version = u64_member(*json, "version");
    const Json* boot = json_at(*json, {"boot"});
    const Json* tools = json_at(*json, {"tools"});
    // A missing or wrongly typed version is nullopt, which also compares unequal to kVersion.
    if (version != kVersion || !boot || !boot->is_string() || this_boot().empty() ||
        boot->get<std::string>() != this_boot() || !tools || !tools->is_array() || tools->size() > kMostTools) {
        return {};
    }
    std::vector<Entry> entries;
    for (const auto& item : *tools) {
        auto entry = entry_from_json(item);
        // One malformed entry discards the whole file, not just itself.
        if (!entry) return {};
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The tool as an entry's key: its canonical path and its stamp.
std::optional<std::pair<std::string, FileStamp>> tool_key(const fs::path& tool) {
    std::error_code ec;
    // Links are resolved first, so a link and its target share one entry and the stamp is that of
    // the program itself.
    const fs::path canonical = fs::canonical(tool, ec);
    if (ec) return std::nullopt;
    auto stamp = regular_file_stamp(canonical);
    if (!stamp) return std::nullopt;
    return std::pair{canonical.string(), *stamp};
}

}  // namespace

void keep_tool_facts_in(const fs::path& folder) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.folder = folder.empty() ? std::nullopt : std::optional(folder);
    // Forces the next lookup to read from the new folder; entries of the old one must not answer
    // for it.
    s.loaded = false;
    s.entries.clear();
}

std::optional<std::string> kept_tool_fact(const fs::path& tool, std::string_view name) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.folder) return std::nullopt;
    if (!s.loaded) {
        s.entries = read_entries(*s.folder / kFileName);
        s.loaded = true;
    }
    // Stamped anew at each lookup, even with the entries in memory, so a tool replaced while this
    // process runs stops matching its old facts.
    const auto key = tool_key(tool);
    if (!key) return std::nullopt;
    for (const Entry& e : s.entries) {
        if (e.path != key->first || e.stamp != key->second) continue;
        if (const auto found = e.facts.find(std::string(name)); found != e.facts.end()) return found->second;
    }
    return std::nullopt;
}

namespace {

// Applies `change` to the tool's facts as the file holds them now and writes the file anew, unless
// `change` says it changed nothing.
template <typename Change>
void update_facts(const fs::path& tool, Change change) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.folder || this_boot().empty()) return;
    const auto key = tool_key(tool);
    if (!key) return;
    const fs::path file = *s.folder / kFileName;
    // Another run may have kept facts since this one read the file.
    std::vector<Entry> entries = read_entries(file);
    // Facts of an earlier file at this path go, so at most one entry for the path should match
    // below. Other tools' entries are not stamped again here.
    std::erase_if(entries, [&](const Entry& e) { return e.path == key->first && e.stamp != key->second; });
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == key->first; });
    if (it == entries.end()) {
        // New entries go to the end and existing ones are edited in place, so the front one was
        // added first, however recently it was used. With 8 kept, one is dropped and one added,
        // leaving 8; a ninth would make read_entries refuse the whole file.
        if (entries.size() >= kMostTools) entries.erase(entries.begin());
        entries.push_back(Entry{key->first, key->second, {}});
        it = entries.end() - 1;
    }
    // Everything so far was done on a local copy, so returning here leaves both file and memory as
    // they were, without the new empty entry.
    if (!change(it->facts)) return;
    Json tools = Json::array();
    for (const Entry& e : entries) tools.push_back(to_json(e));
    const Json document{{"version", kVersion}, {"boot", this_boot()}, {"tools", std::move(tools)}};
    Status written = platform::create_private_folders(*s.folder);
    // Skipped when the folder could not be made; the warning below then reports the folder's
    // error.
    if (written) written = write_file_atomic(file, to_compact_json(document), 0600);
    if (!written) {
        log::warn("cannot keep what the tools can do in " + file.string() + ": " + written.error().message);
        return;
    }
    // Memory follows only after a successful write. After a failure, lookups go on with what they
    // had, and the new value is not among it.
    s.entries = std::move(entries);
    s.loaded = true;
}

}  // namespace

void keep_tool_fact(const fs::path& tool, std::string_view name, const std::string& value) {
    // Reports a change even when the value is the same, so each call writes the file.
    update_facts(tool, [&](std::map<std::string, std::string>& facts) {
        facts[std::string(name)] = value;
        return true;
    });
}

void forget_tool_fact(const fs::path& tool, std::string_view name) {
    // erase gives the number removed: 0 for a fact that was not kept, which skips the write.
    update_facts(tool, [&](std::map<std::string, std::string>& facts) { return facts.erase(std::string(name)) > 0; });
}

}  // namespace qrv::media

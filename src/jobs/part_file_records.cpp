#include "jobs/part_file_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "jobs/part_file.h"
#include "platform/file_lock.h"
#include "platform/file_mark.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecordLimit = 64 * 1024;

// A record file of this user's that nobody else may change.
bool own_record(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && private_to_user(fd);
}

bool is_mark(const std::string& text) {
    if (text.size() != 2 * kPartMarkBytes) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The record in the open file `fd` when it is whole and names a part file we could have made.
std::optional<PartRecord> read_record(int fd) {
    if (!own_record(fd)) return std::nullopt;
    std::string text(kRecordLimit, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    auto json = parse_json(text);
    if (!json || !json->is_object()) return std::nullopt;
    // Looked up, never added: a missing member must not move the ones already found.
    const Json* output = json_at(*json, {"output"});
    const Json* part = json_at(*json, {"part"});
    const Json* device = json_at(*json, {"device"});
    const Json* inode = json_at(*json, {"inode"});
    const Json* mark = json_at(*json, {"mark"});
    if (!output || !output->is_string() || !device || !device->is_number_unsigned() || !inode ||
        !inode->is_number_unsigned() || !mark || !mark->is_string() || (part && !part->is_string())) {
        return std::nullopt;
    }
    PartRecord record{output->get<std::string>(), {},
                      FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()},
                      mark->get<std::string>()};
    // A NUL would cut the name short where the system reads it: "thesis.odt\0" + ".part".
    const std::string& name = record.output.native();
    if (name.find('\0') != std::string::npos || !record.output.is_absolute()) return std::nullopt;
    const fs::path leaf = record.output.filename();
    if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
    if (!is_mark(record.mark)) return std::nullopt;
    // Only the name a claim of that output makes; a record without it is older and means the same.
    record.part = part_file_path(record.output);
    if (part && fs::path(part->get<std::string>()) != record.part) return std::nullopt;
    return record;
}

}  // namespace

Result<UniqueFd> open_part_records_folder(const fs::path& records) {
    const fs::path data = records.has_parent_path() ? records.parent_path() : fs::path(".");
    UniqueFd data_folder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data_folder) return errno_error(errno);
    UniqueFd folder(::openat(data_folder.get(), records.filename().c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return errno_error(errno);
    if (!private_to_user(data_folder.get()) || !private_to_user(folder.get())) {
        return make_error(ErrorCode::PermissionDenied,
                          records.string() + " or its data folder is not this user's own, or others may change it");
    }
    return folder;
}

Status write_part_record(int fd, const PartRecord& record) {
    Json json = Json::object();
    json["output"] = record.output.string();
    json["part"] = record.part.string();
    json["device"] = record.identity.device;
    json["inode"] = record.identity.inode;
    json["mark"] = record.mark;
    const std::string text = to_compact_json(json);
    if (auto cleared = clear_part_record(fd); !cleared) return cleared;
    if (::lseek(fd, 0, SEEK_SET) < 0) return errno_error(errno);
    return write_all(fd, text);
}

Status clear_part_record(int fd) {
    if (::ftruncate(fd, 0) != 0) return errno_error(errno);
    return {};
}

// Its device and inode alone could be a new file's (a freed inode is handed out again at once), its
// mark alone a copy's (`cp -a` copies it, and the user's copy stays); both, its owner and its name
// together, and held open while we look, it is the run's own unfinished output.
void remove_recorded_part_file(int record_fd) {
    const auto record = read_record(record_fd);
    if (!record) return;
    const fs::path& part = record->part;
    if (regular_file_identity(part) != record->identity) return;
    UniqueFd file(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return;
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (file_identity(file.get()) != record->identity) return;
    if (platform::file_mark(file.get(), kPartMarkKey) != record->mark) return;
    // Ours is open here, so no other file can have its inode while the name is looked at again.
    if (remove_if_same_file(part, record->identity)) {
        log::info("removed " + part.string() + ", left by an export that did not finish");
    }
}

void remove_part_files_of_killed_runs(const fs::path& records) noexcept {
    try {
        auto folder = open_part_records_folder(records);
        if (!folder) {
            if (folder.error().code != ErrorCode::NotFound) {
                log::warn(folder.error().message + "; its records are ignored");
            }
            return;
        }
        std::error_code ec;
        fs::directory_iterator it(records, ec);
        if (ec) return;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return;
            const fs::path name = it->path().filename();
            if (name.extension() != ".json") continue;
            auto locked = platform::try_lock_file(folder->get(), name, false);
            // Gone meanwhile, or held: an export that still runs keeps its record.
            if (!locked || !*locked) continue;
            // Not made by us (only root could put it here): left alone.
            if (!own_record((*locked)->fd())) continue;
            remove_recorded_part_file((*locked)->fd());
            ::unlinkat(folder->get(), name.c_str(), 0);
        }
    } catch (const std::exception& e) {
        log::warn(std::string("clearing part files: ") + e.what());
    }
}

}  // namespace qrv::jobs

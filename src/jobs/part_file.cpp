#include "jobs/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "jobs/job_checks.h"
#include "platform/file_lock.h"
#include "platform/file_mark.h"
#include "platform/user_dirs.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecordLimit = 64 * 1024;
constexpr std::string_view kMarkKey = "part";
constexpr std::size_t kMarkBytes = 16;
constexpr std::string_view kPartSuffix = ".part";

// One spelling per file, so two names of the same folder meet in the claims and the records.
fs::path part_key(const fs::path& part) {
    std::error_code ec;
    const fs::path parent = part.has_parent_path() ? part.parent_path() : fs::path(".");
    const fs::path folder = fs::canonical(parent, ec);
    if (!ec) return folder / part.filename();
    const fs::path absolute = fs::absolute(part, ec);
    return ec ? part : absolute.lexically_normal();
}

Error being_written(const fs::path& output) {
    return make_error(ErrorCode::Invalid, output.string() + " is already being written by another export");
}

// The part files this process writes, by key: one writer per name, and what the exit removes.
struct Claim {
    fs::path key;
    std::optional<FileIdentity> identity;  // known once the file is made
};
struct Claims {
    std::mutex mutex;
    std::map<std::uint64_t, Claim> by_id;
    std::uint64_t next_id = 1;
};
Claims& claims() {
    static Claims c;
    return c;
}

// A key held in the claims while it lives. Its file must stay open until it goes: only then is
// the device and inode an identity no other file can have.
class Reservation {
public:
    static std::optional<Reservation> take(const fs::path& key) {
        auto& c = claims();
        std::lock_guard lock(c.mutex);
        for (const auto& [id, claim] : c.by_id) {
            if (claim.key == key) return std::nullopt;
        }
        const std::uint64_t id = c.next_id++;
        c.by_id.emplace(id, Claim{key, std::nullopt});
        return Reservation(id);
    }
    Reservation(Reservation&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation() {
        if (id_ == 0) return;
        auto& c = claims();
        std::lock_guard lock(c.mutex);
        c.by_id.erase(id_);
    }
    void set_identity(const FileIdentity& identity) {
        auto& c = claims();
        std::lock_guard lock(c.mutex);
        if (auto it = c.by_id.find(id_); it != c.by_id.end()) it->second.identity = identity;
    }

private:
    explicit Reservation(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;  // 0: moved from
};

// A record file of this user's that nobody else may change.
bool own_record(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && private_to_user(fd);
}

// The records folder, open, when it and the data folder holding it are this user's own and nobody
// else may change them. NotFound when missing; PermissionDenied when others could change them.
Result<UniqueFd> open_records_folder(const fs::path& records) {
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

// What a record says: the output of a part file being written, and which file that is.
struct Record {
    fs::path output;  // absolute; the part file is this name followed by ".part"
    FileIdentity identity;
    std::string mark;
};

Status write_record(int fd, const Record& record) {
    Json json = Json::object();
    json["output"] = record.output.string();
    json["device"] = record.identity.device;
    json["inode"] = record.identity.inode;
    json["mark"] = record.mark;
    const std::string text = to_compact_json(json);
    if (::ftruncate(fd, 0) != 0) return errno_error(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

bool is_mark(const std::string& text) {
    if (text.size() != 2 * kMarkBytes) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The record in the open file `fd` when it is whole and names a part file we could have made. A
// record of an older version names no mark: nothing.
std::optional<Record> read_record(int fd) {
    if (!own_record(fd)) return std::nullopt;
    std::string text(kRecordLimit, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    auto json = parse_json(text);
    if (!json || !json->is_object()) return std::nullopt;
    // Looked up, never added: a missing member must not move the ones already found.
    const Json* output = json_at(*json, {"output"});
    const Json* device = json_at(*json, {"device"});
    const Json* inode = json_at(*json, {"inode"});
    const Json* mark = json_at(*json, {"mark"});
    if (!output || !output->is_string() || !device || !device->is_number_unsigned() || !inode ||
        !inode->is_number_unsigned() || !mark || !mark->is_string()) {
        return std::nullopt;
    }
    Record record{output->get<std::string>(),
                  FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()}, mark->get<std::string>()};
    // A NUL would cut the name short where the system reads it: "thesis.odt\0" + ".part".
    const std::string& name = record.output.native();
    if (name.find('\0') != std::string::npos || !record.output.is_absolute()) return std::nullopt;
    const fs::path leaf = record.output.filename();
    if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
    if (!is_mark(record.mark)) return std::nullopt;
    return record;
}

// A record whose lock we hold belongs to a run that is gone: its part file goes while it is still
// the one that run made, which only that file can show. Its device and inode alone could be a new
// file's (a freed inode is handed out again at once), its mark alone a copy's; both, its owner and
// its name together, and held open while we look, it is ours. Anything less: the file stays.
void remove_recorded_part_file(int record_fd) {
    const auto record = read_record(record_fd);
    if (!record) return;
    fs::path part = record->output;
    part += kPartSuffix;
    if (regular_file_identity(part) != record->identity) return;
    UniqueFd file(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return;
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (file_identity(file.get()) != record->identity) return;
    if (platform::file_mark(file.get(), kMarkKey) != record->mark) return;
    // Ours is open here, so no other file can have its inode while the name is looked at again.
    if (remove_if_same_file(part, record->identity)) {
        log::info("removed " + part.string() + ", left by an export that did not finish");
    }
}

// True while an export (any process) writes the regular file `part`.
bool part_being_written(const fs::path& part) {
    if (!regular_file_identity(part)) return false;
    UniqueFd file(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return file && platform::held_for_writing(file.get());
}

}  // namespace

struct PartFile::State {
    fs::path output;
    fs::path part;
    UniqueFd file;
    FileIdentity identity;
    std::optional<Reservation> reservation;
    UniqueFd records_folder;
    std::optional<platform::FileLock> record;
    std::string record_name;
    bool finished = false;

    // The record goes first, while we still hold its lock: nobody takes it over half removed.
    void drop_record() noexcept {
        if (record) {
            ::unlinkat(records_folder.get(), record_name.c_str(), 0);
            record.reset();
        }
    }
    void release() noexcept {
        finished = true;
        reservation.reset();  // before the file closes: see Reservation
        file.reset();
        drop_record();
    }
};

Result<PartFile> PartFile::claim(const fs::path& output, const std::optional<fs::path>& records) {
    auto state = std::make_unique<State>();
    state->output = output;
    state->part = output;
    state->part += kPartSuffix;
    const fs::path key = part_key(state->part);
    auto reservation = Reservation::take(key);
    if (!reservation) return being_written(output);
    state->reservation.emplace(std::move(*reservation));

    if (records) {
        // The records name the user's files: private, like the rest of the data folder.
        if (auto made = platform::create_private_folders(*records); !made) {
            return make_error(made.error().code, "cannot record the part file in " + records->string() + ": " +
                                                     made.error().message);
        }
        auto folder = open_records_folder(*records);
        if (!folder) {
            // Records there could be anybody's: the export goes on unrecorded.
            log::warn(folder.error().message + "; the part file is not recorded");
        } else {
            state->records_folder = std::move(*folder);
            state->record_name = sha256_hex(key.string()).substr(0, 16) + ".json";
            auto locked = platform::try_lock_file(state->records_folder.get(), state->record_name, true);
            if (!locked) {
                return make_error(locked.error().code, "cannot record the part file in " + records->string() +
                                                           ": " + locked.error().message);
            }
            if (!*locked) return being_written(output);
            state->record = std::move(**locked);
            remove_recorded_part_file(state->record->fd());
        }
    }

    // Never through a link, never over anything: ffmpeg gets this very file, not the name.
    state->file = UniqueFd(::open(state->part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!state->file) {
        const int err = errno;
        state->release();
        if (err == EEXIST) {
            if (part_being_written(state->part)) return being_written(output);
            return make_error(ErrorCode::Invalid,
                              state->part.string() + " already exists; remove it or choose a different file name");
        }
        const Error error = errno_error(err);
        return make_error(error.code, state->part.string() + ": " + error.message);
    }
    // Shows every other process that the file is being written; where the filesystem has no such
    // locks another export of this output is only told that the file exists.
    (void)platform::hold_write_lock(state->file.get());
    const auto identity = file_identity(state->file.get());
    if (!identity) {
        const Error error = errno_error(errno);
        ::unlink(state->part.c_str());
        state->release();
        return error;
    }
    state->identity = *identity;
    state->reservation->set_identity(*identity);
    // Where the filesystem keeps no marks the record stays empty: a killed run's file then stays.
    const std::string mark = to_hex(random_bytes(kMarkBytes));
    if (state->record && platform::set_file_mark(state->file.get(), kMarkKey, mark)) {
        const std::string name = key.string();
        const Record record{fs::path(name.substr(0, name.size() - kPartSuffix.size())), *identity, mark};
        if (auto written = write_record(state->record->fd(), record); !written) {
            PartFile(std::move(state)).discard();
            return make_error(written.error().code, "cannot record the part file: " + written.error().message);
        }
    }
    return PartFile(std::move(state));
}

PartFile::PartFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
PartFile::PartFile(PartFile&&) noexcept = default;
PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        discard();
        state_ = std::move(other.state_);
    }
    return *this;
}
PartFile::~PartFile() { discard(); }

const fs::path& PartFile::path() const noexcept { return state_->part; }
int PartFile::fd() const noexcept { return state_->file.get(); }

Status PartFile::check_intact() const {
    if (regular_file_identity(state_->part) != state_->identity) {
        return make_error(ErrorCode::Io, state_->part.string() + " was replaced while the export was written");
    }
    return {};
}

Status PartFile::commit() {
    State& s = *state_;
    if (s.finished) return make_error(ErrorCode::Invalid, s.part.string() + " was already finished");
    if (auto intact = check_intact(); !intact) {
        // Whatever is under the name now is not what ffmpeg wrote: leave it, move nothing.
        s.release();
        return intact;
    }
    if (auto kind = check_output_kind(s.output); !kind) {
        discard();
        return kind;
    }
    std::error_code ec;
    fs::rename(s.part, s.output, ec);
    if (ec) {
        discard();
        return make_error(ErrorCode::Io, io_error_text(ec));
    }
    platform::clear_file_mark(s.file.get(), kMarkKey);
    s.release();
    return {};
}

void PartFile::discard() noexcept {
    if (!state_ || state_->finished) return;
    (void)remove_if_same_file(state_->part, state_->identity);
    state_->release();
}

fs::path part_records_folder(const fs::path& app_data) { return app_data / "part-files"; }

void remove_unfinished_part_files_of_this_process() noexcept {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    for (const auto& [id, claim] : c.by_id) {
        if (claim.identity) (void)remove_if_same_file(claim.key, *claim.identity);
    }
}

void remove_part_files_of_killed_runs(const fs::path& records) noexcept {
    try {
        auto folder = open_records_folder(records);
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

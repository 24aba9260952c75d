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
#include "base/log.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "jobs/job_checks.h"
#include "jobs/part_file_records.h"
#include "platform/file_lock.h"
#include "platform/file_mark.h"
#include "platform/user_dirs.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartSuffix = ".part";
// A shortened part name ends in this much of a hash of the whole name, which keeps the part names
// of outputs that begin alike apart, and keeps an extension up to this long.
constexpr std::size_t kNameHashDigits = 16;
constexpr std::size_t kKeptExtensionBytes = 16;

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
    state->part = part_file_path(output);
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
        auto folder = open_part_records_folder(*records);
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
            // What it said is dealt with: from here it names nothing until this claim's file is marked.
            if (auto cleared = clear_part_record(state->record->fd()); !cleared) {
                return make_error(cleared.error().code, "cannot record the part file in " + records->string() +
                                                            ": " + cleared.error().message);
            }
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
    const std::string mark = to_hex(random_bytes(kPartMarkBytes));
    if (state->record && platform::set_file_mark(state->file.get(), kPartMarkKey, mark)) {
        const PartRecord record{key.parent_path() / output.filename(), key, *identity, mark};
        if (auto written = write_part_record(state->record->fd(), record); !written) {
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
        Error failed = io_error(ec);
        return make_error(failed.code, s.output.string() + ": " + failed.message);
    }
    platform::clear_file_mark(s.file.get(), kPartMarkKey);
    s.release();
    return {};
}

void PartFile::discard() noexcept {
    if (!state_ || state_->finished) return;
    (void)remove_if_same_file(state_->part, state_->identity);
    state_->release();
}

fs::path part_records_folder(const fs::path& app_data) { return app_data / "part-files"; }

fs::path part_file_path(const fs::path& output) {
    const std::string name = output.filename().string();
    const std::size_t limit = file_name_limit(output.has_parent_path() ? output.parent_path() : fs::path("."));
    if (name.size() + kPartSuffix.size() <= limit) {
        fs::path part = output;
        part += kPartSuffix;
        return part;
    }
    std::string extension = output.extension().string();
    if (extension.size() > kKeptExtensionBytes) extension.clear();
    const std::string stem = name.substr(0, name.size() - extension.size());
    const std::string hash = sha256_hex(name).substr(0, kNameHashDigits);
    const std::size_t fixed = 1 + hash.size() + extension.size() + kPartSuffix.size();
    const std::string_view kept = utf8_prefix(stem, limit > fixed ? limit - fixed : 0);
    return output.parent_path() / (std::string(kept) + "~" + hash + extension + std::string(kPartSuffix));
}

void remove_unfinished_part_files_of_this_process() noexcept {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    for (const auto& [id, claim] : c.by_id) {
        if (claim.identity) (void)remove_if_same_file(claim.key, *claim.identity);
    }
}

}  // namespace qrv::jobs

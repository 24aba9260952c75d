#include "jobs/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "jobs/job_checks.h"
#include "jobs/job_registry.h"
#include "platform/file_lock.h"
#include "platform/user_dirs.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecordLimit = 64 * 1024;

// One spelling per file, so two names of the same folder meet in the registry and the records.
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

Status write_record(int fd, const fs::path& part, const FileIdentity& identity) {
    Json record = Json::object();
    record["path"] = part.string();
    record["device"] = identity.device;
    record["inode"] = identity.inode;
    const std::string text = to_compact_json(record);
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

// The part file a record names, when the record is whole.
std::optional<std::pair<fs::path, FileIdentity>> read_record(int fd) {
    std::string text(kRecordLimit, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    auto record = parse_json(text);
    if (!record || !record->is_object()) return std::nullopt;
    const Json& path = (*record)["path"];
    const Json& device = (*record)["device"];
    const Json& inode = (*record)["inode"];
    if (!path.is_string() || !device.is_number_unsigned() || !inode.is_number_unsigned()) return std::nullopt;
    return std::pair{fs::path(path.get<std::string>()),
                     FileIdentity{device.get<std::uint64_t>(), inode.get<std::uint64_t>()}};
}

// A record whose lock we hold belongs to a run that is gone: its part file goes while it is still
// the one the run made (a record cut short by the kill names none, and the file stays).
void remove_recorded_file(int record_fd) {
    const auto recorded = read_record(record_fd);
    if (!recorded) return;
    if (remove_if_same_file(recorded->first, recorded->second)) {
        log::info("removed " + recorded->first.string() + ", left by an export that did not finish");
    }
}

}  // namespace

struct PartFile::State {
    fs::path output;
    fs::path part;
    UniqueFd file;
    FileIdentity identity;
    std::optional<PartialFile> reservation;
    std::optional<platform::FileLock> record;
    fs::path record_path;
    bool finished = false;

    // The record goes first, while we still hold its lock: nobody takes it over half removed.
    void drop_record() noexcept {
        if (record) {
            ::unlink(record_path.c_str());
            record.reset();
        }
    }
    void release() noexcept {
        finished = true;
        file.reset();
        drop_record();
        reservation.reset();
    }
};

Result<PartFile> PartFile::claim(const fs::path& output, const std::optional<fs::path>& records) {
    auto state = std::make_unique<State>();
    state->output = output;
    state->part = output;
    state->part += ".part";
    const fs::path key = part_key(state->part);
    auto reservation = PartialFile::reserve(key);
    if (!reservation) return being_written(output);
    state->reservation.emplace(std::move(*reservation));

    if (records) {
        // The records name the user's files: private, like the rest of the data folder.
        if (auto made = platform::create_private_folders(*records); !made) {
            return make_error(made.error().code, "cannot record the part file in " + records->string() + ": " +
                                                     made.error().message);
        }
        state->record_path = *records / (sha256_hex(key.string()).substr(0, 16) + ".json");
        auto locked = platform::try_lock_file(state->record_path, true);
        if (!locked) {
            return make_error(locked.error().code, "cannot record the part file in " + records->string() + ": " +
                                                       locked.error().message);
        }
        if (!*locked) return being_written(output);
        state->record = std::move(**locked);
        remove_recorded_file(state->record->fd());
    }

    // Never through a link, never over anything: ffmpeg gets this very file, not the name.
    state->file = UniqueFd(::open(state->part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!state->file) {
        const int err = errno;
        state->release();
        if (err == EEXIST) {
            const auto existing = regular_file_identity(state->part);
            if (existing && partial_file_held(*existing)) return being_written(output);
            return make_error(ErrorCode::Invalid,
                              state->part.string() + " already exists; remove it or choose a different file name");
        }
        const Error error = errno_error(err);
        return make_error(error.code, state->part.string() + ": " + error.message);
    }
    const auto identity = file_identity(state->file.get());
    if (!identity) {
        const Error error = errno_error(errno);
        ::unlink(state->part.c_str());
        state->release();
        return error;
    }
    state->identity = *identity;
    state->reservation->set_identity(*identity);
    if (state->record) {
        if (auto written = write_record(state->record->fd(), key, *identity); !written) {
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
    s.release();
    return {};
}

void PartFile::discard() noexcept {
    if (!state_ || state_->finished) return;
    (void)remove_if_same_file(state_->part, state_->identity);
    state_->release();
}

fs::path part_records_folder(const fs::path& app_data) { return app_data / "part-files"; }

void remove_leftover_part_files(const fs::path& records) noexcept {
    try {
        std::error_code ec;
        fs::directory_iterator it(records, ec);
        if (ec) return;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return;
            if (it->path().extension() != ".json" || !it->is_regular_file(ec) || ec) continue;
            auto locked = platform::try_lock_file(it->path(), false);
            // Gone meanwhile, or held: an export that still runs keeps its record.
            if (!locked || !*locked) continue;
            remove_recorded_file((*locked)->fd());
            ::unlink(it->path().c_str());
        }
    } catch (const std::exception& e) {
        log::warn(std::string("clearing part files: ") + e.what());
    }
}

}  // namespace qrv::jobs

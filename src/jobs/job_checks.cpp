#include "jobs/job_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/numbers.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "jobs/part_file.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

namespace {

bool same_path(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const auto ca = fs::canonical(a, ea);
    const auto cb = fs::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    // The output normally does not exist yet: compare its parent's canonical form plus the name,
    // so "./a.mp4" or a path through a linked folder still matches the input.
    if (!ea && eb) {
        std::error_code ep;
        const fs::path parent = b.has_parent_path() ? b.parent_path() : fs::path(".");
        const auto cp = fs::canonical(parent, ep);
        if (!ep && ca == cp / b.filename()) return true;
    }
    return a == b;
}

// A new file under a name nobody can guess, never through a link: whatever is planted in the
// folder is neither followed nor truncated.
Status check_folder_writable(const fs::path& folder) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const fs::path probe = folder / (".qrv-write-test-" + to_hex(random_bytes(12)));
        UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            // The errno of the open alone cannot tell: /proc, which exists, answers ENOENT as well.
            struct stat st{};
            const int looked = ::stat(folder.c_str(), &st) == 0 ? (S_ISDIR(st.st_mode) ? 0 : ENOTDIR) : errno;
            return output_folder_error(looked);
        }
        fd.reset();
        ::unlink(probe.c_str());
        return {};
    }
    return make_error(ErrorCode::Io, "Folder is not writable");
}

}  // namespace

Status check_output_target(const fs::path& input, const fs::path& output) {
    const fs::path folder = output.has_parent_path() && !output.parent_path().empty() ? output.parent_path() : ".";
    if (same_path(input, output) || same_path(input, part_file_path(output))) {
        return make_error(ErrorCode::Invalid, "Choose a different file name");
    }
    if (auto kind = check_output_kind(output); !kind) return kind;
    if (auto writable = check_folder_writable(folder); !writable) return writable;
    // The finished file is renamed onto this name: one the folder cannot hold would fail only then.
    const std::size_t name_bytes = output.filename().native().size();
    const std::size_t limit = file_name_limit(folder);
    if (name_bytes > limit) {
        return make_error(ErrorCode::Invalid, output.string() + ": the file name is longer than its folder allows (" +
                                                  std::to_string(name_bytes) + " bytes, at most " +
                                                  std::to_string(limit) + ")");
    }
    return {};
}

std::size_t file_name_limit(const fs::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

Error output_folder_error(int looked_errno) {
    // Only a folder that is not there is missing; one that exists but cannot be entered (another
    // user's, a parent without search permission) is one we cannot write to.
    if (looked_errno == ENOENT || looked_errno == ENOTDIR) return make_error(ErrorCode::NotFound, "Folder does not exist");
    return make_error(ErrorCode::Io, "Folder is not writable");
}

Status check_output_kind(const fs::path& output) {
    struct stat st{};
    if (::lstat(output.c_str(), &st) != 0) return {};
    // The finished file is renamed onto the name: a link would be replaced, a FIFO or a device
    // node (as root, /dev/null) turned into a regular file, a folder would fail at the very end.
    if (S_ISLNK(st.st_mode)) {
        return make_error(ErrorCode::Invalid, output.string() + " is a link; choose a different file name");
    }
    if (!S_ISREG(st.st_mode)) {
        return make_error(ErrorCode::Invalid, output.string() + " is not a regular file; choose a different file name");
    }
    return {};
}

Status check_output_size(std::uint64_t width, std::uint64_t height) {
    if (width > 7680 || height > 4320) return make_error(ErrorCode::OutputTooLarge, "Output larger than 8K is not supported");
    return {};
}

Result<std::optional<FrameRange>> trim_frames(std::optional<double> trim_start, std::optional<double> trim_end,
                                              media::ExactRate rate, std::uint64_t frames) {
    if (!trim_start && !trim_end) return std::optional<FrameRange>{};
    const auto frame_at = [&](double seconds) {
        return saturating_u64(std::round(seconds * static_cast<double>(rate.num) / static_cast<double>(rate.den)));
    };
    FrameRange range{trim_start ? frame_at(*trim_start) : 0, trim_end ? frame_at(*trim_end) : frames};
    if (frames != 0) range.end = std::min(range.end, frames);
    if (range.first >= range.end) return make_error(ErrorCode::Invalid, "Trim range is empty");
    return std::optional<FrameRange>{range};
}

std::optional<fs::path> preview_file_path(const fs::path& folder, const std::string& id) {
    if (id.empty()) return std::nullopt;
    const bool ok = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!ok) return std::nullopt;
    return folder / (id + ".mp4");
}

Result<std::uint64_t> clear_folder_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return std::uint64_t{0};
        return io_error(ec);
    }
    std::uint64_t deleted = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io_error(ec);
        const auto status = it->symlink_status(ec);
        if (ec) return io_error(ec);
        // A link is removed itself (never followed), also one to a folder.
        if (fs::is_directory(status)) continue;
        if (!fs::remove(it->path(), ec) || ec) {
            if (ec) return io_error(ec);
        }
        ++deleted;
    }
    if (ec) return io_error(ec);
    return deleted;
}

std::string next_free_export_path(const std::string& folder, const std::string& stem, const std::string& model,
                                  const std::string& ext, const std::vector<std::string>& reserved) {
    const bool backslash = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
    const std::string separator = backslash ? "\\" : "/";
    std::string trimmed = folder;
    while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    // A set: with every candidate reserved, n runs past the whole list.
    const std::unordered_set<std::string_view> taken(reserved.begin(), reserved.end());
    const std::size_t limit = file_name_limit(trimmed.empty() ? fs::path("/") : fs::path(trimmed));
    for (std::uint64_t n = 1;; ++n) {
        const std::string tail = model.empty() ? "_" + std::to_string(n) + "." + ext
                                               : "_" + std::to_string(n) + "_" + model + "." + ext;
        // A name the folder cannot hold would only be refused when the export starts: the stem gives way.
        const std::string name = std::string(utf8_prefix(stem, limit > tail.size() ? limit - tail.size() : 0)) + tail;
        const std::string candidate = trimmed + separator + name;
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(candidate, ec)) && !ec;
        if (!exists && !taken.contains(candidate)) return candidate;
    }
}

}  // namespace qrv::jobs

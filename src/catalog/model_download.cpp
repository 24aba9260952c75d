#include "catalog/model_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "catalog/http_status_text.h"
#include "catalog/model_files.h"
#include "platform/file_lock.h"

namespace qrv::catalog {
namespace fs = std::filesystem;
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct FileDownload {
    http::Client& client;
    const CatalogModel& model;
    const CancelFlag& cancel;
    const ModelProgressSink& sink;
    std::uint64_t total;
    std::uint64_t& received;
};

void report(const FileDownload& d, bool done, std::optional<std::string> error = std::nullopt) {
    d.sink(ModelProgress{d.model.id, done && !error ? d.total : d.received, d.total, done, std::move(error)});
}

// A fresh part file beside `path` under a random name, created here and never through a link.
Result<std::pair<fs::path, UniqueFd>> create_part_file(const fs::path& path) {
    for (int attempt = 0;; ++attempt) {
        fs::path part = part_file_path(path, to_hex(random_bytes(8)));
        UniqueFd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd) return std::pair{std::move(part), std::move(fd)};
        if (errno != EEXIST || attempt == 4) return errno_error(errno);
    }
}

// True when `path` is a regular file of the catalogue's size whose content has its digest.
bool installed_file_matches(const fs::path& path, const FileRef& file) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) != file.bytes) return false;
    auto digest = sha256_file_hex(fd.get());
    return digest && *digest == ascii_lower(file.sha256);
}

// Part files of this model's files left by a download that died: with the folder locked, none
// of them can still be written.
void remove_abandoned_parts(const fs::path& models, const CatalogModel& model) {
    std::vector<std::string> targets;
    for (const auto& [key, file] : model.files) {
        targets.push_back(model_file_path(models, model.id, key, file.sha256).filename().string() + ".");
    }
    const fs::path folder = model_folder(models, model);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::path> abandoned;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".part") || !is_own_model_file_name(name)) continue;
        for (const auto& target : targets) {
            if (name.starts_with(target)) abandoned.push_back(it->path());
        }
    }
    for (const auto& path : abandoned) fs::remove(path, ec);
}

// Steps from the cancel check to the rename; the part file is removed by the caller on failure.
// The caller holds the model folder's lock, and the part file's name is ours alone.
Status fetch_file(const FileDownload& d, const std::string& key, const FileRef& file, const fs::path& path,
                  fs::path& part, UniqueFd& part_fd) {
    if (d.cancel.is_cancelled()) return cancelled_error();
    if (auto allowed = http::check_url_allowed(file.url); !allowed) return allowed.error();

    auto created = create_part_file(path);
    if (!created) return created.error();
    part = std::move(created->first);
    part_fd = std::move(created->second);

    std::vector<char> buffer;
    buffer.reserve(kDownloadReadBytes);
    std::optional<Error> write_failure;
    long status = 0;

    // Bytes reach the file and the progress count in reads of at most 1 MiB.
    auto flush = [&]() -> bool {
        if (buffer.empty()) return true;
        if (auto written = write_all(part_fd.get(), std::string_view(buffer.data(), buffer.size())); !written) {
            write_failure = written.error();
            return false;
        }
        d.received += buffer.size();
        buffer.clear();
        report(d, false);
        return true;
    };
    auto on_data = [&](std::string_view chunk) -> bool {
        if (status >= 400) return false;  // an error page is never written
        while (!chunk.empty()) {
            if (d.cancel.is_cancelled()) return false;
            const std::size_t take = std::min(chunk.size(), kDownloadReadBytes - buffer.size());
            buffer.insert(buffer.end(), chunk.data(), chunk.data() + take);
            chunk.remove_prefix(take);
            if (buffer.size() == kDownloadReadBytes && !flush()) return false;
        }
        return true;
    };
    auto response = d.client.send_streaming(model_file_request(file.url), on_data, {}, &d.cancel,
                                            [&](long s) { status = s; });
    if (write_failure) return *write_failure;
    if (d.cancel.is_cancelled()) return cancelled_error();
    if (status >= 400 && status <= 599) return make_error(ErrorCode::Http, http_status_error_text(status, file.url));
    if (!response) return response.error();
    if (response->status >= 400 && response->status <= 599) {
        return make_error(ErrorCode::Http, http_status_error_text(response->status, response->final_url));
    }
    if (!flush()) return *write_failure;

    // The verified name must never point at bytes still in a cache: flush before the rename.
    if (::fsync(part_fd.get()) != 0) return errno_error(errno);
    // The digest is taken over what the file holds, not over what was received, so bytes that
    // reached the file any other way are caught too.
    auto actual = sha256_file_hex(part_fd.get());
    if (!actual) return actual.error();
    if (*actual != ascii_lower(file.sha256)) {
        return make_error(ErrorCode::Invalid, "checksum mismatch for " + d.model.name + " (" + key + "x)");
    }
    if (::rename(part.c_str(), path.c_str()) != 0) return errno_error(errno);
    (void)sync_folder(path.parent_path());
    return {};
}

void remove_stale_siblings(const fs::path& path, const std::string& key) {
    std::error_code ec;
    fs::directory_iterator it(path.parent_path(), ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        if (!is_stale_model_file(entry, path, key)) continue;
        std::error_code remove_ec;
        fs::remove(entry, remove_ec);
        if (remove_ec) log::line("removing " + entry.string() + ": " + io_error_text(remove_ec));
    }
}

}  // namespace

http::Request model_file_request(const std::string& url) {
    http::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(3600);
    request.connect_timeout = std::chrono::seconds(15);
    return request;
}

Status download_model_files(http::Client& client, const fs::path& models, const CatalogModel& model,
                            const CancelFlag& cancel, const ModelProgressSink& sink) {
    if (!is_valid_model_id(model.id)) return make_error(ErrorCode::Invalid, "invalid model id " + model.id);
    std::uint64_t total = 0;
    for (const auto& [key, file] : model.files) total += file.bytes;
    std::uint64_t received = 0;
    const FileDownload d{client, model, cancel, sink, total, received};
    report(d, false);
    if (model.files.empty()) {
        report(d, true);
        return {};
    }

    // Another process (the desktop program and qrv_cli, or two of either) may install the same
    // model at once: the folder's lock makes check, download, verify and rename one step.
    const fs::path folder = model_folder(models, model);
    std::optional<platform::FileLock> lock;
    for (int attempt = 0; !lock; ++attempt) {
        if (auto made = create_folders(folder); !made) return made.error();
        auto locked = platform::lock_file(model_lock_path(folder), cancel);
        if (locked) {
            lock.emplace(std::move(*locked));
        } else if (locked.error().code != ErrorCode::NotFound || attempt == 2) {
            // NotFound: an uninstall removed the folder while we waited; make it again.
            Error error = std::move(locked).error();
            report(d, true, error.message);
            return error;
        }
    }
    remove_abandoned_parts(models, model);

    for (const auto& [key, file] : model.files) {
        const fs::path path = model_file_path(models, model.id, key, file.sha256);
        if (installed_file_matches(path, file)) {
            received += file.bytes;
            report(d, false);
            continue;
        }
        // Whatever sits at the verified name is not the verified file: it goes before the download.
        if (std::error_code ec; fs::remove(path, ec), ec) {
            report(d, true, io_error_text(ec));
            return io_error(ec);
        }
        fs::path part;
        UniqueFd part_fd;
        auto fetched = fetch_file(d, key, file, path, part, part_fd);
        if (!fetched) {
            part_fd.reset();
            if (!part.empty()) ::unlink(part.c_str());
            Error error = std::move(fetched).error();
            report(d, true, error.message);
            return error;
        }
        remove_stale_siblings(path, key);
        part_fd.reset();
    }
    report(d, true);
    return {};
}

}  // namespace qrv::catalog

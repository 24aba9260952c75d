#include "catalog/model_download.h"

#include <fcntl.h>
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

Status write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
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

// Steps from the cancel check to the rename; the part file is removed by the caller on failure.
Status fetch_file(const FileDownload& d, const std::string& key, const FileRef& file, const fs::path& path,
                  const fs::path& part, UniqueFd& part_fd) {
    if (d.cancel.is_cancelled()) return cancelled_error();
    if (auto allowed = http::check_url_allowed(file.url); !allowed) return allowed.error();

    part_fd.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!part_fd) return errno_error(errno);

    Sha256 digest;
    std::vector<char> buffer;
    buffer.reserve(kDownloadReadBytes);
    std::optional<Error> write_failure;
    long status = 0;

    // Bytes reach the file, the digest and the progress count in reads of at most 1 MiB.
    auto flush = [&]() -> bool {
        if (buffer.empty()) return true;
        if (auto written = write_all(part_fd.get(), buffer.data(), buffer.size()); !written) {
            write_failure = written.error();
            return false;
        }
        digest.update(buffer.data(), buffer.size());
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

    const std::string actual = digest.finish_hex();
    if (actual != ascii_lower(file.sha256)) {
        return make_error(ErrorCode::Invalid, "checksum mismatch for " + d.model.name + " (" + key + "x)");
    }
    // The verified name must never point at bytes still in a cache: flush before the rename.
    if (::fsync(part_fd.get()) != 0) return errno_error(errno);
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

    for (const auto& [key, file] : model.files) {
        const fs::path path = model_file_path(models, model.id, key, file.sha256);
        std::error_code ec;
        if (fs::exists(path, ec)) {
            received += file.bytes;
            report(d, false);
            continue;
        }
        if (auto made = create_folders(path.parent_path()); !made) return made.error();
        const fs::path part = part_file_path(path);
        UniqueFd part_fd;
        auto fetched = fetch_file(d, key, file, path, part, part_fd);
        if (!fetched) {
            part_fd.reset();
            ::unlink(part.c_str());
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

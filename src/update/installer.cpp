/*
 * Replaces the running program's bundle folder with a newer one named by the feed. install_update
 * makes the refusals that need no network, fetches the feed, lets find_update choose an offer and
 * gives install_in a staging folder, where the archive is downloaded, verified, unpacked and
 * checked, in that order. Each of these steps returns a Status or Result, and a failure ends the
 * run before exchange_paths, the one step that alters the installed bundle. What passes from one
 * run to the next is on disk: staging folders share a name prefix, by which a later run finds and
 * removes old ones.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/file_io.h"
#include "base/http_client.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "catalog/http_status_text.h"
#include "platform/process.h"
#include "platform/program_swap.h"
#include "settings/desktop_helpers.h"
#include "update/bundle_marker.h"
#include "update/feed.h"
#include "update/minisign.h"
#include "update/version.h"

namespace qrv::update {
namespace fs = std::filesystem;
namespace {

Error offer_error(std::string key) {
    return make_error(ErrorCode::Parse, "the feed's update entry is not valid: " + key + " is not a string");
}

// A missing key leaves `out` as it was, so an absent url stays empty and later counts as no offer;
// a present key of another type, null included, is an error.
Status read_optional_text(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) return offer_error(key);
    out = it->get<std::string>();
    return {};
}

// For /opt/qorvin this gives ".qorvin.update-". Creation and clean-up both take the prefix from
// here, and the bundle's own name in it keeps apart two bundles that share a parent folder.
std::string staging_prefix(const fs::path& bundle) { return "." + bundle.filename().string() + ".update-"; }

// Best effort: a folder that cannot be removed is logged and the install goes on.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) log::line("removing " + path.string() + ": " + io_error_text(ec));
}

// Folders left by an install that was killed: they hold a download or the swapped-out bundle.
void remove_leftovers(const fs::path& bundle) {
    const std::string prefix = staging_prefix(bundle);
    std::error_code ec;
    // The error_code forms keep the walk from throwing; a listing that fails ends the loop early
    // and does not stop the install.
    for (fs::directory_iterator it(bundle.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0) remove_tree(it->path());
    }
}

// Gives the whole document instead of a Feed, because find_update needs the platforms, url and
// signature keys, which Feed does not hold.
Result<Json> fetch_feed_document(const std::string& url) {
    http::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(30);
    auto response = http::send(request);
    if (!response) return response.error();
    if (response->status >= 400 && response->status <= 599) {
        return make_error(ErrorCode::Http, catalog::http_status_error_text(response->status, response->final_url));
    }
    auto document = parse_json(response->body);
    if (!document) return std::move(document).error().context(std::string(kFeedInvalidText));
    return document;
}

Status download(const std::string& url, const fs::path& file, const DownloadProgress& on_progress,
                const CancelFlag* cancel) {
    if (auto allowed = http::check_url_allowed(url); !allowed) return allowed.error();
    // O_EXCL fails when the name exists, even as a symbolic link, so the bytes go only into a file
    // made by this call; mode 0600 keeps it to its owner.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return errno_error(errno);
    // Set by the status callback given to send_streaming and read by on_data. The status has to
    // arrive before the first chunk, or the start of an error page would be written to the file.
    long status = 0;
    std::optional<Error> write_failure;
    auto on_data = [&](std::string_view chunk) {
        if (status >= 400) return false;  // an error page is never kept
        if (auto written = write_all(fd.get(), chunk); !written) {
            write_failure = written.error();
            return false;
        }
        return true;
    };
    auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // The caller may pass no callback, and calling an empty std::function throws.
        if (on_progress) on_progress(received, total);
    };
    http::Request request;
    request.url = url;
    // The long limit gives a slow link time for a large archive, while the separate connect limit
    // lets an unreachable host fail after 15 s.
    request.timeout = std::chrono::seconds(3600);
    request.connect_timeout = std::chrono::seconds(15);
    http::Client client;
    auto response = client.send_streaming(request, on_data, progress, cancel, [&](long s) { status = s; });
    // The order of these checks picks the error reported. When on_data returns false the transfer
    // is cut short, and the client's own error would hide the cause, so the write error comes
    // first, then the HTTP status, then the client's text.
    if (write_failure) return *write_failure;
    if (status >= 400 && status <= 599) return make_error(ErrorCode::Http, catalog::http_status_error_text(status, url));
    if (!response) return response.error();
    if (response->status >= 400 && response->status <= 599) {
        return make_error(ErrorCode::Http, catalog::http_status_error_text(response->status, response->final_url));
    }
    // A write error the kernel held back, such as a failing disk, is reported here instead of
    // being lost when the descriptor closes.
    if (::fsync(fd.get()) != 0) return errno_error(errno);
    return {};
}

// tar from the system, never a program from the download; members keep their modes, not owners.
Status unpack(const fs::path& archive, const fs::path& into, const CancelFlag* cancel) {
    // mkdir fails on an existing path, so tar starts in an empty folder and all that check_members
    // finds there came from the archive.
    if (::mkdir(into.c_str(), 0755) != 0) return errno_error(errno);
    // Folder modes are restored last with --delay-directory-restore; otherwise a read-only folder
    // early in the archive would refuse its own files when tar is not root.
    auto run = platform::run_and_capture({"tar", "--extract", "--file", archive.string(), "--directory", into.string(),
                                          "--no-same-owner", "--delay-directory-restore"},
                                         {}, cancel);
    if (!run) return run.error().context("unpacking the update");
    if (!run->status.success()) {
        std::string text = "unpacking the update failed (tar " + run->status.describe() + ")";
        // Keeps the first line of tar's messages. Without a newline find gives npos, and substr
        // then takes the whole text.
        if (!run->err.empty()) text += ": " + run->err.substr(0, run->err.find('\n'));
        return make_error(ErrorCode::Process, text);
    }
    return {};
}

Error refused_member(const std::string& text) { return make_error(ErrorCode::Invalid, "the update holds " + text); }

// Only regular files, folders and links that stay inside the bundle; no set-uid or set-gid bit.
// tar extracts what the archive says (as root even device nodes), so the tree is checked before
// anything of it is used.
Status check_members(const fs::path& root) {
    std::error_code ec;
    // Link targets are compared in resolved form, so the root must be resolved too: if /opt is a
    // link to /data/opt, a target inside the bundle resolves to a path under /data/opt and would
    // seem to lie outside /opt.
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return io_error(ec);
    fs::recursive_directory_iterator it(root, ec);  // links to folders are listed, not entered
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.lexically_relative(root).string();
        struct stat info{};
        // lstat describes the link itself; stat would follow it and the link test below would
        // never match.
        if (::lstat(path.c_str(), &info) != 0) return errno_error(errno).context("checking " + name);
        if (S_ISLNK(info.st_mode)) {
            const fs::path target = fs::read_symlink(path, ec);
            if (ec) return io_error(ec).context("checking " + name);
            // Resolved through every link below it, as the system would once the bundle is in place.
            const fs::path resolved = target.is_absolute() ? target : fs::weakly_canonical(path.parent_path() / target, ec);
            // With the root at /s/bundle, the link lib/a -> ../bin/b resolves to /s/bundle/bin/b
            // and gives "bin/b", which passes; lib/a -> ../../x resolves to /s/x and gives "../x",
            // which is refused. A path that cannot be resolved is treated as "..". Absolute
            // targets are refused even when they point inside, since the staging path they would
            // name is gone after the swap.
            const fs::path inside = ec ? fs::path("..") : resolved.lexically_relative(real_root);
            ec.clear();
            if (target.is_absolute() || inside.empty() || *inside.begin() == "..") {
                return refused_member("a link that leaves the bundle: " + name + " -> " + target.string());
            }
        } else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            return refused_member(name + ", which is not a file, folder or link");
        } else if ((info.st_mode & (S_ISUID | S_ISGID)) != 0) {
            // Folders are held to this as well: on Linux a set-gid folder passes its group on to
            // files made in it.
            return refused_member(name + " with a set-uid or set-gid bit");
        }
    }
    // An error also ends the loop, so without this test a tree read only in part would pass as
    // checked.
    if (ec) return io_error(ec).context("checking the update");
    return {};
}

// The running program's folder is replaced whole, so it must hold nothing but the bundle.
Status check_installed_bundle(const fs::path& bundle, const fs::path& program_name) {
    if (auto own = check_bundle_folder(bundle, program_name); !own) {
        // The callers run this before the swap, which is what lets the text promise that nothing
        // was changed.
        return make_error(ErrorCode::Unsupported, "Update now only replaces a Qorvin bundle folder; " +
                                                      bundle.string() + " is not one: " + own.error().message +
                                                      ". Nothing was changed.");
    }
    return {};
}

// An update is whole when it carries the program under the running program's name, runnable, and
// a marker that owns all of it, so that the next update can replace it in turn.
Status check_new_bundle(const fs::path& bundle, const fs::path& program_name) {
    const auto incomplete = [](const std::string& reason) {
        return make_error(ErrorCode::Invalid, "the update is not a complete program bundle (" + reason + ")");
    };
    const fs::path program = bundle / program_name;
    struct stat info{};
    // Because of lstat, a link under the program's name does not count as the program, even if it
    // leads to a runnable file.
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
        return incomplete("no " + program_name.string() + " in it");
    }
    if (auto own = check_bundle_folder(bundle, program_name); !own) return incomplete(own.error().message);
    return {};
}

// Writes only inside `staging` until the swap. The caller owns that folder and removes it after
// this returns, on success together with the old bundle, which the swap has moved there.
Result<fs::path> install_in(const fs::path& staging, const UpdateOffer& offer, const PublicKey& key,
                            const UpdaterSettings& settings, const fs::path& executable,
                            const DownloadProgress& on_progress, const CancelFlag* cancel,
                            const InstallHooks& hooks) {
    const fs::path bundle = executable.parent_path();
    // Parsed before the download, so a malformed signature costs no transfer.
    auto signature = parse_signature(offer.signature);
    if (!signature) return signature.error();
    const fs::path archive = staging / "update.tar";
    if (auto got = download(offer.url, archive, on_progress, cancel); !got) return got.error();
    // offer.version is only the feed's claim. The check compares it with the version in the signed
    // comment, so an older file offered under a newer number is refused.
    if (auto verified = verify_update_file(archive, *signature, key, offer.version, settings.running_version);
        !verified) {
        return verified.error();
    }
    const fs::path fresh = staging / "bundle";
    if (auto unpacked = unpack(archive, fresh, cancel); !unpacked) return unpacked.error();
    // Comes before check_new_bundle, which looks up paths in this tree and should not meet links
    // that lead out of it.
    if (auto safe = check_members(fresh); !safe) return safe.error();
    if (auto whole = check_new_bundle(fresh, executable.filename()); !whole) return whole.error();
    // The archive may carry a mode for its top folder and the umask may have narrowed the one from
    // mkdir; this folder becomes the installed bundle, so users must be able to enter it.
    if (::chmod(fresh.c_str(), 0755) != 0) return errno_error(errno);
    // The last point where a cancel counts; from here on the install runs to its end. A null flag
    // means it cannot be cancelled.
    if (cancel && cancel->is_cancelled()) return cancelled_error();
    if (hooks.before_swap) hooks.before_swap();
    // Files may have come into the folder during the download.
    if (auto own = check_installed_bundle(bundle, executable.filename()); !own) return own.error();
    // Both names stay in use: afterwards `bundle` holds the new files and `fresh` the old ones.
    if (auto swapped = platform::exchange_paths(bundle, fresh); !swapped) {
        return swapped.error().context("swapping in the update");
    }
    (void)sync_folder(bundle.parent_path());
    if (hooks.after_swap) hooks.after_swap();
    // The same path as before, which now leads to the new program.
    return bundle / executable.filename();
}

}  // namespace

std::string update_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    // A feed that lists platforms without this name still offers its top-level url and signature.
    return "linux-unknown";
#endif
}

// A feed that is not an object counts as no update, not as an error. The version is read from the
// top level even when a platform entry supplies the url.
Result<std::optional<UpdateOffer>> find_update(const Json& feed, std::string_view target, std::string_view running) {
    if (!feed.is_object()) return std::optional<UpdateOffer>{};
    UpdateOffer offer;
    if (auto read = read_optional_text(feed, "version", offer.version); !read) return read.error();
    // A platform entry replaces the top level as a whole; the two are not merged. If the entry has
    // a signature but no url, a top-level url is not used and there is no offer.
    const Json* entry = &feed;
    if (auto platforms = feed.find("platforms"); platforms != feed.end()) {
        if (!platforms->is_object()) return make_error(ErrorCode::Parse, "the feed's update entry is not valid: platforms is not a map");
        if (auto it = platforms->find(std::string(target)); it != platforms->end()) {
            if (!it->is_object()) return offer_error("platforms." + std::string(target));
            entry = &*it;
        }
    }
    if (auto read = read_optional_text(*entry, "url", offer.url); !read) return read.error();
    if (auto read = read_optional_text(*entry, "signature", offer.signature); !read) return read.error();
    if (offer.url.empty() || offer.signature.empty() || !version_newer(offer.version, running)) {
        return std::optional<UpdateOffer>{};
    }
    return std::optional<UpdateOffer>{std::move(offer)};
}

bool is_package_managed(const fs::path& executable) {
    // Normalising works on the text alone and follows no links: /usr/lib/../local/app/x becomes
    // /usr/local/app/x and is not managed, while /usr/bin/x is. The closing slash keeps /usrdata
    // from matching.
    const std::string path = executable.lexically_normal().string();
    return path.rfind("/usr/", 0) == 0 && path.rfind("/usr/local/", 0) != 0;
}

// The order picks the text: a copy under /usr is pointed to its package manager before its folder
// is examined.
Status check_self_update_allowed(const fs::path& executable, std::string_view download_page) {
    if (!settings::is_installed_app(executable)) return make_error(ErrorCode::Unsupported, std::string(kNotInstalledText));
    if (is_package_managed(executable)) {
        return make_error(ErrorCode::Unsupported,
                          "This copy was installed by the system's package manager and does not update itself: "
                          "update it there, or download the new version from " + std::string(download_page));
    }
    return check_installed_bundle(executable.parent_path(), executable.filename());
}

Result<fs::path> install_update(const std::string& feed_url, const UpdaterSettings& settings,
                                const fs::path& executable, const DownloadProgress& on_progress,
                                const CancelFlag* cancel, const InstallHooks& hooks) {
    if (settings.public_key.empty()) return make_error(ErrorCode::Unsupported, std::string(kNoKeyText));
    auto key = parse_public_key_setting(settings.public_key);
    if (!key) return key.error();
    if (auto allowed = http::check_url_allowed(feed_url); !allowed) return allowed.error();
    const fs::path bundle = executable.parent_path();
    if (auto own = check_installed_bundle(bundle, executable.filename()); !own) return own.error();
    // Must run before the staging folder is created, whose name has the same prefix and which
    // would be deleted too. It follows the bundle check, so nothing is removed beside a folder
    // that is not ours.
    remove_leftovers(bundle);
    auto document = fetch_feed_document(feed_url);
    if (!document) return document.error();
    auto offer = find_update(*document, settings.target, settings.running_version);
    if (!offer) return offer.error();
    // Three outcomes: an error above, an empty optional for a readable feed without a usable
    // offer, or the offer itself, which is why it is dereferenced twice below.
    if (!*offer) return make_error(ErrorCode::NotFound, std::string(kNoUpdateText));

    // Beside the bundle, so the swap stays on one filesystem; removed on every way out.
    auto staging = PrivateFolder::create_in(bundle.parent_path(), staging_prefix(bundle));
    if (!staging) return staging.error();
    return install_in(staging->path(), **offer, *key, settings, executable, on_progress, cancel, hooks);
}

Status restart_into(const fs::path& program, const std::vector<std::string>& args, const ExecStep& exec) {
    // An empty step means the real exec. When that succeeds, no destructor or exit handler of this
    // process runs, so whatever must be flushed or released has to be done before the call.
    if (exec) return exec(program, args);
    return platform::replace_process(program, args);
}

}  // namespace qrv::update

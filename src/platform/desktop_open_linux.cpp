#include "platform/desktop_open.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>

#include "platform/process.h"

namespace qrv::platform {
namespace {

constexpr auto kDbusTimeout = std::chrono::seconds(10);

bool dbus_call_succeeded(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto run = run_and_capture(argv, options, nullptr, kDbusTimeout);
    return run && run->status.success();
}

}  // namespace

Status open_with_desktop(const std::string& target) { return spawn_detached({"xdg-open", target}); }

std::string file_uri(const std::filesystem::path& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute_path.native()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 0x0F]);
        }
    }
    return uri;
}

RevealWay reveal_in_file_manager(const std::filesystem::path& absolute_path) {
    // The %-encoded URI holds no quote, comma or backslash, so it is safe inside gdbus's GVariant
    // text and dbus-send's comma-separated array.
    const std::string uri = file_uri(absolute_path);
    if (dbus_call_succeeded({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                             "--object-path", "/org/freedesktop/FileManager1", "--timeout", "5", "--method",
                             "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", "''"}) ||
        dbus_call_succeeded({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                             "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"})) {
        return RevealWay::FileManagerDbus;
    }
    // xdg-open runs whatever it is handed, a script or a .desktop launcher too, and the parent of
    // ".../run.sh/x" is the script: only a folder is handed over, named with a closing "/", which
    // names nothing but a folder should the entry change after this look.
    std::string folder = absolute_path.parent_path().string();
    struct stat st{};
    if (::stat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return RevealWay::Failed;
    if (!folder.ends_with('/')) folder.push_back('/');
    return open_with_desktop(folder) ? RevealWay::OpenedFolder : RevealWay::Failed;
}

Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder) {
    struct statvfs info{};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return make_error(ErrorCode::Io, "statvfs failed for " + folder.string());
    }
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace qrv::platform

/*
 * Reads descriptor tables out of /proc and turns them into maps, text or a yes/no answer.
 * open_files_of does the reading for one process; the child check and the search over all
 * processes are built on it. Errors end a listing early instead of throwing, because processes
 * come and go meanwhile.
 */
#include "open_files.h"

#include <unistd.h>

#include <charconv>
#include <system_error>

namespace qrv::test {
namespace fs = std::filesystem;

std::map<int, std::string> open_files_of(pid_t pid) {
    std::map<int, std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        // A descriptor closed since it was listed shows as "?". Integer keys sort 2 before 10,
        // which names would not.
        files[std::stoi(it->path().filename().string())] = link_ec ? "?" : target.string();
    }
    return files;
}

std::map<int, std::string> open_files_of_a_child(platform::SpawnOptions options) {
    options.in = platform::Stdio::Pipe;
    options.out = platform::Stdio::Pipe;
    // The shell blocks in `read line`, so it is still alive while its descriptors are listed.
    auto child = platform::ChildProcess::spawn({"/bin/sh", "-c", "echo ready; read line"}, options);
    if (!child) return {};
    std::string said;
    char buffer[16];
    // A pipe may deliver the line in pieces; end of input before "ready" means the script never
    // ran.
    while (said != "ready\n") {
        const ssize_t n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
        if (n <= 0) return {};
        said.append(buffer, static_cast<std::size_t>(n));
    }
    auto files = open_files_of(child->pid());
    child->stdin_pipe().reset();  // the shell reads the end of its input and ends
    (void)child->wait();
    return files;
}

std::string describe_open_files(const std::map<int, std::string>& files) {
    std::string text;
    for (const auto& [fd, target] : files) text += (text.empty() ? "" : ", ") + std::to_string(fd) + " " + target;
    return text;
}

bool open_in_any_process(const fs::path& file) {
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec); !ec && proc != fs::directory_iterator(); proc.increment(ec)) {
        const std::string name = proc->path().filename().string();
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number: "1234" passes, "self" and "meminfo" are skipped.
        if (error != std::errc() || end != name.data() + name.size()) continue;
        for (const auto& [fd, target] : open_files_of(pid)) {
            if (target == file) return true;
        }
    }
    return false;
}

}  // namespace qrv::test

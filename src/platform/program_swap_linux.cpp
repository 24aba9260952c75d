/*
 * Wraps the system calls that exchange two paths and replace the running program.
 */
#include "platform/program_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"

namespace qrv::platform {

Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return errno_error(errno);
    return {};
}

Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    // Every string is in place before a pointer is taken, since growing the vector could move them
    // and leave `argv` dangling.
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // A successful execv does not return, so this line is reached only on failure.
    return errno_error(errno);
}

}  // namespace qrv::platform

/*
 * Mounts a memory filesystem on a fresh temporary folder and undoes both steps at the end. A
 * failing step leaves its reason and mounted_ false, so available() must be checked before path()
 * is used as the disk.
 */
#include "small_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qrv::test {
namespace fs = std::filesystem;

SmallDisk::SmallDisk(std::uint64_t bytes, const char* type) {
    std::string pattern = (fs::temp_directory_path() / "qrv-small-disk-XXXXXX").string();
    // mkdtemp writes the final name into its argument, so it gets a modifiable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        reason_ = std::string("no temporary folder: ") + std::strerror(errno);
        return;
    }
    // Set before mounting, so the destructor removes the folder even when the mount fails.
    path_ = name.data();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount(type, path_.c_str(), type, MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason_ = std::string("mounting a small ") + type + " is not permitted here (" + std::strerror(errno) +
                  "); the case needs root";
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    // Lazy unmount: a child still holding a file must not keep the mount alive past the test.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

}  // namespace qrv::test

#pragma once
// A tiny RAM disk for tests of a full disk (tmpfs) or of a filesystem that keeps no extended
// attributes (ramfs, which also has no size limit). Mounting needs root; where it is not permitted
// the disk is unavailable and the test skips with `reason()`. Unmounted and removed at scope end.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qrv::test {

class SmallDisk {
public:
    explicit SmallDisk(std::uint64_t bytes, const char* type = "tmpfs");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool available() const noexcept { return mounted_; }
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace qrv::test

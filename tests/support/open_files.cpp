#include "open_files.h"

namespace qrv::test {
namespace fs = std::filesystem;

bool open_in_any_process(const fs::path& file) {
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec); !ec && proc != fs::directory_iterator(); proc.increment(ec)) {
        std::error_code fd_ec;
        for (fs::directory_iterator fd(proc->path() / "fd", fd_ec); !fd_ec && fd != fs::directory_iterator();
             fd.increment(fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd->path(), link_ec) == file) return true;
        }
    }
    return false;
}

}  // namespace qrv::test

/*
 * Gives tests a private folder, simple file access and temporary environment changes. The two
 * classes undo their effect in the destructor, so nested ScopedEnv objects for one name restore it
 * correctly in reverse order.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/result.h"

namespace qrv::test {
namespace fs = std::filesystem;

TempDir::TempDir(std::string_view tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real name afterwards.
    QRV_CHECK(::mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A folder gets its permissions before the iterator's next step enters it.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    QRV_CHECK(out.good());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // Kept apart from old_, since a variable set to "" must come back as empty, not unset.
    had_old_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (old) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_old_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

}  // namespace qrv::test

#pragma once
// A fresh folder under the system temp folder, removed with everything in it at scope end.

#include <filesystem>
#include <string_view>

namespace qrv::test {

class TempDir {
public:
    explicit TempDir(std::string_view tag = "qrv-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders; aborts the test run on failure.
void write_text(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or "" when it cannot be read.
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

// Sets an environment variable for the scope; restores the old value (or unset) afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);  // value nullptr: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_old_;
};

}  // namespace qrv::test

#pragma once
// A dynamically loaded library (libonnxruntime.so): one owner that unloads it when dropped.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace qrv::platform {

class Library {
public:
    // Loads the library file at `path` (absolute paths only, so no search path is consulted).
    // Fails with the loader's own message.
    [[nodiscard]] static Result<Library> open(const std::filesystem::path& path);

    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    // The exported symbol `name` as a function pointer; fails when the library has none.
    template <typename F>
    [[nodiscard]] Result<F*> symbol(const std::string& name) const {
        auto address = raw_symbol(name);
        if (!address) return std::move(address).error();
        return reinterpret_cast<F*>(*address);
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    Library(void* handle, std::filesystem::path path) noexcept : handle_(handle), path_(std::move(path)) {}
    [[nodiscard]] Result<void*> raw_symbol(const std::string& name) const;
    void reset() noexcept;

    void* handle_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace qrv::platform

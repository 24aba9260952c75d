#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace qrv::platform {

Result<Library> Library::open(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return make_error(ErrorCode::Invalid, "library path is not absolute: " + path.string());
    }
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return make_error(ErrorCode::NotFound, why ? std::string(why) : "cannot load " + path.string());
    }
    return Library(handle, path);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

Library::~Library() { reset(); }

void Library::reset() noexcept {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

Result<void*> Library::raw_symbol(const std::string& name) const {
    if (handle_ == nullptr) return make_error(ErrorCode::Invalid, "library is not loaded");
    ::dlerror();
    void* address = ::dlsym(handle_, name.c_str());
    if (const char* why = ::dlerror()) return make_error(ErrorCode::NotFound, why);
    if (address == nullptr) return make_error(ErrorCode::NotFound, "symbol " + name + " is null");
    return address;
}

}  // namespace qrv::platform

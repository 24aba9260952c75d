/*
 * Loads a shared library, looks up symbols in it and unloads it when its owner goes away. open()
 * wraps the dlopen handle in a Library, raw_symbol() resolves names against that handle, and
 * reset() closes it on behalf of the destructor and move assignment. A null handle means the
 * object owns nothing, which is also how a move leaves its source. Addresses obtained from
 * raw_symbol() must not be used once the library has been unloaded. The loader reports errors
 * through dlerror(), which hands out the pending message and clears it, so an old message is
 * discarded before a new call is judged.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace qrv::platform {
namespace {

// Under AddressSanitizer a library stays mapped after dlclose, so that the leak check at exit
// still sees the memory its globals hold and can name its frames.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_KEEP_LIBRARIES_MAPPED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QRV_KEEP_LIBRARIES_MAPPED)
constexpr int kKeepMapped = RTLD_NODELETE;
#else
constexpr int kKeepMapped = 0;
#endif

}  // namespace

Result<Library> Library::open(const std::filesystem::path& path) {
    // dlopen searches the system library directories for a name without a slash and resolves other
    // relative names against the working directory, so a relative path could load a different file
    // from the one meant.
    if (!path.is_absolute()) {
        return make_error(ErrorCode::Invalid, "library path is not absolute: " + path.string());
    }
    ::dlerror();
    // RTLD_NOW resolves undefined symbols during the load, so a missing function fails here and
    // not at its first call. RTLD_LOCAL keeps the library's symbols from satisfying references in
    // libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepMapped);
    if (handle == nullptr) {
        // The text belongs to the loader and a later dl call may overwrite it, so it is copied
        // into the error at once.
        const char* why = ::dlerror();
        return make_error(ErrorCode::NotFound, why ? std::string(why) : "cannot load " + path.string());
    }
    return Library(handle, path);
}

// The source's handle becomes null, so its destructor closes nothing and the library is closed
// once, by the new owner.
Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
    // Without this check a self-move would close the very handle the object is about to keep.
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

Library::~Library() { reset(); }

void Library::reset() noexcept {
    // dlclose drops one reference; the library stays loaded while other opens of the same file
    // still hold it. Clearing the handle afterwards makes a second reset() do nothing.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

Result<void*> Library::raw_symbol(const std::string& name) const {
    if (handle_ == nullptr) return make_error(ErrorCode::Invalid, "library is not loaded");
    ::dlerror();
    void* address = ::dlsym(handle_, name.c_str());
    // A symbol's value may legitimately be null, so a null address alone does not prove that the
    // lookup failed. The pending error decides, which is why it was cleared before dlsym.
    if (const char* why = ::dlerror()) return make_error(ErrorCode::NotFound, why);
    // A symbol that exists but has a null address is refused too, so a successful result is never
    // a null pointer.
    if (address == nullptr) return make_error(ErrorCode::NotFound, "symbol " + name + " is null");
    return address;
}

}  // namespace qrv::platform

/*
 * Names threads and runs a function on a temporary thread with a chosen stack size, which
 * std::thread offers no way to set. run_on_sized_thread() passes the name and a pointer to the
 * function to the new thread, which names itself, calls the function and ends. The caller blocks
 * until then, so the call behaves like an ordinary one made on a different stack.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

#include "base/file_io.h"

namespace qrv::platform {

void set_current_thread_name(std::string_view name) noexcept {
    try {
        // The view need not end in a null byte, so a terminated copy is made. A longer name would
        // be rejected by pthread_setname_np as a whole, not shortened. Making the copy may throw,
        // hence the try block in this noexcept function.
        std::string short_name(name.substr(0, 15));
        (void)pthread_setname_np(pthread_self(), short_name.c_str());
    } catch (...) {
    }
}

Status run_on_sized_thread(std::string_view name, std::size_t stack_bytes, const std::function<void()>& body) {
    // Lives on the caller's stack and borrows the function by pointer. That holds only because the
    // caller joins the thread before returning; detaching it would leave both pointers dangling.
    struct Start {
        std::string name;
        const std::function<void()>* body;
    } start{std::string(name), &body};
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) return errno_error(err);
    // A size below the system's minimum is refused here. The error is kept, not returned at once,
    // so that the attributes are still destroyed below.
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) {
        // pthread functions return their error code and do not set errno, so err is what gets
        // reported.
        err = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                auto* s = static_cast<Start*>(p);
                set_current_thread_name(s->name);
                (*s->body)();
                return nullptr;
            },
            &start);
    }
    pthread_attr_destroy(&attr);
    if (err != 0) return errno_error(err);
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace qrv::platform

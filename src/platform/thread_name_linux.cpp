#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace qrv::platform {

void set_current_thread_name(std::string_view name) noexcept {
    try {
        std::string short_name(name.substr(0, 15));
        (void)pthread_setname_np(pthread_self(), short_name.c_str());
    } catch (...) {
    }
}

}  // namespace qrv::platform

#include "desktop/desktop_app.h"
#include "platform/memory_reuse.h"

int main(int argc, char** argv) {
    qrv::platform::keep_freed_memory();
    return qrv::desktop::run_app(argc, argv);
}

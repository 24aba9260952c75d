/*
 * Calls keep_freed_memory before the arguments are copied, then lets cli_entry decide the exit
 * status.
 */
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/memory_reuse.h"

int main(int argc, char** argv) {
    qrv::platform::keep_freed_memory();
    std::vector<std::string> args(argv + 1, argv + argc);
    return qrv::cli::cli_entry(args);
}

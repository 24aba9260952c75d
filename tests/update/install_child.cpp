// Runs one install and stops at a chosen point (writing a marker file first), so a test can kill
// it there: install_child FEED_URL KEY EXECUTABLE RUNNING_VERSION MODE MARKER
// MODE: download (marker at the first progress report), before-swap, after-swap.
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "update/installer.h"

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const std::string mode = argv[5];
    const std::string marker = argv[6];
    auto stop_here = [&] {
        std::ofstream(marker) << "ready";
        std::this_thread::sleep_for(std::chrono::seconds(60));
    };
    bool marked = false;
    qrv::update::InstallHooks hooks;
    if (mode == "before-swap") hooks.before_swap = stop_here;
    if (mode == "after-swap") hooks.after_swap = stop_here;
    auto installed = qrv::update::install_update(
        argv[1], {argv[2], argv[4]}, argv[3],
        [&](std::uint64_t, std::optional<std::uint64_t>) {
            if (mode == "download" && !marked) {
                marked = true;
                std::ofstream(marker) << "ready";
            }
        },
        nullptr, hooks);
    if (!installed) {
        std::cerr << installed.error().message << "\n";
        return 1;
    }
    return 0;
}

#include "hostile_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::test {
namespace fs = std::filesystem;

std::string plain_text() {
    std::string words;
    for (int i = 0; i < 25; ++i) words += "Words, not pictures, line after line of them.\n";
    return words;
}

std::vector<HostileCase> plant_hostile_paths(const fs::path& dir) {
    write_text(dir / "victim.txt", "keep");
    write_text(dir / "notes.asc", plain_text());
    EXPECT_EQ(::mkfifo((dir / "in-fifo.mp4").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo((dir / "out-fifo.mp4").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mp4");
    fs::create_symlink(dir / "victim.txt", dir / "link.mp4");
    fs::create_symlink(dir / "victim.txt", dir / "planted.mp4.part");
    EXPECT_TRUE(platform::run_and_capture({(bin_dir() / "ffmpeg").string(), "-v", "error", "-f", "lavfi", "-i",
                                           "sine=duration=0.5", "-c:a", "aac", (dir / "tone.m4a").string()}));
    return {
        {"", "planted.mp4", "planted.mp4.part already exists; remove it or choose a different file name"},
        {"", "link.mp4", "link.mp4 is a link; choose a different file name"},
        {"", "out-fifo.mp4", "out-fifo.mp4 is not a regular file; choose a different file name"},
        {"", "folder.mp4", "folder.mp4 is not a regular file; choose a different file name"},
        {"in-fifo.mp4", "from-fifo.mp4", "in-fifo.mp4: not a regular file"},
        {"notes.asc", "from-notes.mp4", "notes.asc has no video stream"},
        {"tone.m4a", "from-tone.mp4", "tone.m4a has no video stream"},
    };
}

}  // namespace qrv::test

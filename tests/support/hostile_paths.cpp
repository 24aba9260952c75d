/*
 * Builds files, links and FIFOs that an export must refuse, and pairs each with the error text
 * expected for it. plant_hostile_paths fills a folder and returns the cases, taking contents from
 * literals, from text_art and from two ffmpeg runs. HeldFifo stands apart: it loads a FIFO with a
 * known number of bytes, so a read by any other program shows up as a shortfall in unread().
 */
#include "hostile_paths.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The explicit lengths 5 and 6 keep the zero bytes of the header, where a plain C string would
// end. The result is 11 + 128 = 139 bytes.
std::string text_art() {
    // A header (16x4 characters, a font of 16 lines), then two bytes per character.
    std::string art = std::string("XBIN\x1a", 5) + std::string("\x10\x00\x04\x00\x10\x00", 6);
    // 7 shares no factor with 256, so all 128 values differ: 0, 7, ... 252, then 259 % 256 = 3.
    for (int i = 0; i < 16 * 4 * 2; ++i) art += static_cast<char>((i * 7) % 256);
    return art;
}

HeldFifo::HeldFifo(const fs::path& path, std::size_t bytes) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Open for both ends: never waits, and keeps the FIFO's contents while nobody else has it open.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    const std::string filler(bytes, 'x');
    // With O_NONBLOCK, more bytes than the pipe can hold give a short count or an error, which
    // fails here instead of hanging the test.
    EXPECT_EQ(::write(fd_, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
}

HeldFifo::~HeldFifo() {
    if (fd_ >= 0) ::close(fd_);
}

// This object holds a write end itself, so an empty FIFO gives -1 (EAGAIN) rather than end of
// file, and the loop stops on that. With 5000 bytes waiting the reads give 4096, 904, then -1:
// total 5000.
std::size_t HeldFifo::unread() {
    std::size_t total = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return total;
        total += static_cast<std::size_t>(n);
    }
}

std::vector<HostileCase> plant_hostile_paths(const fs::path& dir) {
    // This first write also creates `dir` if needed, which the calls below rely on. The names must
    // still be free: mkfifo and create_symlink fail on an existing path.
    write_text(dir / "victim.txt", "keep");
    write_text(dir / "art.xb", text_art());
    // There is no #EXT-X-ENDLIST line, which is what makes a reader treat the playlist as live.
    write_text(dir / "live.mp4", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                 "#EXTINF:2.0,\nsegment0.ts\n");
    write_text(dir / "list.mp4", "ffconcat version 1.0\nfile 'inner.mp4'\n");
    EXPECT_EQ(::mkfifo((dir / "in-fifo.mp4").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo((dir / "out-fifo.mp4").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mp4");
    // Both links lead to victim.txt, so a write through either would change its "keep". `dir`
    // should be absolute, since a relative target is resolved from the link's own folder.
    fs::create_symlink(dir / "victim.txt", dir / "link.mp4");
    fs::create_symlink(dir / "victim.txt", dir / "planted.mp4.part");
    EXPECT_TRUE(platform::run_and_capture({(bin_dir() / "ffmpeg").string(), "-v", "error", "-f", "lavfi", "-i",
                                           "sine=duration=0.5", "-c:a", "aac", (dir / "tone.m4a").string()}));
    EXPECT_TRUE(platform::run_and_capture({(bin_dir() / "ffmpeg").string(), "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=64x48:rate=10", "-frames:v", "3",
                                           (dir / "inner.mp4").string()}));
    // The first four cases fail on the output path, the last five on the input, with output names
    // that were not planted.
    return {
        {"", "planted.mp4", "planted.mp4.part already exists; remove it or choose a different file name"},
        {"", "link.mp4", "link.mp4 is a link; choose a different file name"},
        {"", "out-fifo.mp4", "out-fifo.mp4 is not a regular file; choose a different file name"},
        {"", "folder.mp4", "folder.mp4 is not a regular file; choose a different file name"},
        {"in-fifo.mp4", "from-fifo.mp4", "in-fifo.mp4: not a regular file"},
        {"art.xb", "from-art.mp4", "art.xb has no video stream"},
        {"tone.m4a", "from-tone.mp4", "tone.m4a has no video stream"},
        {"live.mp4", "from-live.mp4", "live.mp4 is a playlist or list of other files (hls), not a video file"},
        {"list.mp4", "from-list.mp4", "list.mp4 is a playlist or list of other files (concat), not a video file"},
    };
}

}  // namespace qrv::test

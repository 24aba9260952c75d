#pragma once
// Paths someone else put in the way of an export, and what every front end must answer: each is
// refused before any work with its reason and left as it was; nothing is written.

#include <filesystem>
#include <string>
#include <vector>

namespace qrv::test {

struct HostileCase {
    std::string input;   // a file in the folder; empty: a real video
    std::string output;  // in the folder
    std::string reason;  // the error text after the folder's path
};

// Plants in `dir`: victim.txt ("keep"), a link to it as planted.mp4.part and as link.mp4, the FIFOs
// in-fifo.mp4 and out-fifo.mp4 (nobody ever writes to them), the folder folder.mp4, XBin text art
// art.xb (ffmpeg draws it as a picture), an audio-only tone.m4a, a live HLS playlist live.mp4 (a
// reader waits for more segments) and a concat list list.mp4 naming the video inner.mp4 beside it.
// Gives the cases over them.
[[nodiscard]] std::vector<HostileCase> plant_hostile_paths(const std::filesystem::path& dir);

// A thousand bytes of plain text.
[[nodiscard]] std::string plain_text();
// XBin text art, which ffmpeg draws as a picture whatever the file's name.
[[nodiscard]] std::string text_art();

// A FIFO at `path` that this object holds open for reading and writing, with `bytes` bytes waiting
// in it: anyone who opens it to read gets them at once. unread() tells how many are still there,
// so a test sees whether any program read from it.
class HeldFifo {
public:
    HeldFifo(const std::filesystem::path& path, std::size_t bytes);
    ~HeldFifo();
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;
    // Takes what is waiting (a second call gives 0).
    [[nodiscard]] std::size_t unread();

private:
    int fd_ = -1;
};

}  // namespace qrv::test

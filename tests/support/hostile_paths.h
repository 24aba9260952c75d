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
// in-fifo.mp4 and out-fifo.mp4 (nobody ever writes to them), the folder folder.mp4, a text file
// notes.asc (ffmpeg draws it as a picture) and an audio-only tone.m4a. Gives the cases over them.
[[nodiscard]] std::vector<HostileCase> plant_hostile_paths(const std::filesystem::path& dir);

// A thousand bytes of plain text, which ffprobe reads as a picture under a ".txt" or ".asc" name.
[[nodiscard]] std::string plain_text();

}  // namespace qrv::test

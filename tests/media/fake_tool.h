#pragma once
// Stand-in ffmpeg/ffprobe programs for the error paths: small shell scripts in a temporary folder
// that tests hand to the media functions as their tool folder.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "media/source_file.h"

#include "temp_dir.h"

namespace qrv::test {

class FakeTools {
public:
    FakeTools() : dir_("qrv-fake-tools") {
        write_text(dir_ / "in.mp4", "not read");
        source_.emplace(std::move(*media::SourceFile::open(dir_ / "in.mp4")));
    }
    // Writes `name` as a /bin/sh script with `body` and makes it executable.
    void write(const std::string& name, const std::string& body) const {
        const auto path = dir_ / name;
        write_text(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
    // The opened source the tools are given: a regular file "in.mp4" in the folder.
    [[nodiscard]] const media::SourceFile& source() const { return *source_; }

private:
    TempDir dir_;
    std::optional<media::SourceFile> source_;
};

}  // namespace qrv::test

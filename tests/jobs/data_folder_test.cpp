#include "jobs/data_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "jobs/part_file.h"
#include "media/tool_facts.h"
#include "temp_dir.h"

namespace qrv::jobs {
namespace {
namespace fs = std::filesystem;

// At start: what a killed run of this data folder left goes, and the tools' facts are kept here.
TEST(PrepareDataFolder, RemovesKilledRunsLeftoversAndKeepsToolFacts) {
    test::TempDir dir{"qrv-data-folder"};
    const fs::path app_data = dir / "data";
    const fs::path output = dir / "out.mp4";
    test::write_text(dir / "ffmpeg", "#!/bin/sh\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // a run killed while it wrote: no clean-up of its own
        auto part = PartFile::claim(output, part_records_folder(app_data));
        ::_exit(part ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(fs::exists(part_file_path(output)));

    prepare_data_folder(app_data);
    EXPECT_FALSE(fs::exists(part_file_path(output)));
    media::keep_tool_fact(dir / "ffmpeg", "video_encoder", "libx264");
    EXPECT_TRUE(fs::exists(app_data / "tool-facts.json"));
    media::keep_tool_facts_in({});
}

}  // namespace
}  // namespace qrv::jobs

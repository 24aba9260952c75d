// What the start-up clean-up of killed exports does to a file it did not make. Each try:
//   1. `qrv_cli` exports a long small clip; once it wrote its first frame it is killed (kill -9), and
//      its ffmpeg encoder, which finishes the file when its input ends, is waited for;
//   2. the user deletes the leftover "<output>.part", and another program writes its own file under
//      that name (on ext4 it mostly gets the inode just freed);
//   3. the next `qrv_cli` start (`qrv_cli upscale --help`, which runs the clean-up and stops) runs
//      with the same data folder.
// Prints how often the new file got the killed run's device and inode, and how often step 3
// deleted it. Run it against another build's qrv_cli with --cli.
//
//   part_file_bench [--tries 100] [--model realesr-animevideov3-x2.onnx] [--cli path/to/qrv_cli]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "bench_support.h"
#include "bounded_wait.h"
#include "open_files.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;
using namespace qrv;
using namespace qrv::bench;

struct Options {
    int tries = 100;
    fs::path model;
    fs::path cli;
};

Options parse(int argc, char** argv) {
    Options o;
    for (OptionReader in(argc, argv); in.next();) {
        const std::string& arg = in.name();
        if (arg == "--tries") o.tries = std::max(1, std::stoi(in.value()));
        else if (arg == "--model") o.model = in.value();
        else if (arg == "--cli") o.cli = in.value();
        else in.unknown();
    }
    if (o.model.empty()) o.model = default_model_path(2);
    return o;
}

// qrv_cli exporting `clip` to `output`, killed with kill -9 after its first frame.
void export_and_kill(const fs::path& cli, const fs::path& model, const fs::path& clip, const fs::path& output,
                     const fs::path& app_data) {
    platform::SpawnOptions options;
    options.out = platform::Stdio::Null;
    options.env = {"QRV_APP_DATA=" + app_data.string()};
    auto child = platform::ChildProcess::spawn(
        {cli.string(), "--model", model.string(), "-i", clip.string(), "-o", output.string()}, options);
    if (!child) fail("qrv_cli: " + child.error().message);
    std::string err;
    char buffer[4096];
    while (err.find("\nframe 1/") == std::string::npos) {
        const ssize_t n = ::read(child->stderr_pipe().get(), buffer, sizeof buffer);
        if (n <= 0) fail("qrv_cli ended before its first frame:\n" + err);
        err.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(child->pid(), SIGKILL);
    (void)child->wait();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_program_name("part_file_bench");
    const Options o = parse(argc, argv);
    const fs::path cli = o.cli.empty() ? platform::executable_dir() / "qrv_cli" : o.cli;
    if (!fs::exists(cli)) fail(cli.string() + " not found (build qrv_cli)");
    if (!fs::exists(o.model)) fail(o.model.string() + " not found (tools/fetch-real-models)");
    auto folder = PrivateFolder::create("qrv-part-bench-");
    if (!folder) fail(folder.error().message);
    const fs::path dir = folder->path();
    const fs::path clip = dir / "clip.mp4";
    make_clip(clip, 64, 48, 25, 40.0, "testsrc2");
    const fs::path app_data = dir / "data";
    const fs::path output = dir / "out.mp4";
    const fs::path part = dir / "out.mp4.part";
    const std::string theirs = "another program's file";

    int reused = 0;
    int deleted = 0;
    for (int i = 0; i < o.tries; ++i) {
        export_and_kill(cli, o.model, clip, output, app_data);
        const auto killed = regular_file_identity(part);
        if (!killed) fail("the killed run left no " + part.string());
        // The killed run's ffmpeg may still hold the file; its inode is freed only when it lets go.
        const auto closed = test::wait_until([&] { return !test::open_in_any_process(part); },
                                             "no process holds " + part.string() + " open");
        if (!closed) fail(closed.message());
        fs::remove(part);
        {
            std::ofstream out(part, std::ios::binary);
            out << theirs;
            if (!out) fail("cannot write " + part.string());
        }
        const bool same_inode = regular_file_identity(part) == killed;
        if (same_inode) ++reused;

        auto start = platform::run_and_capture({cli.string(), "upscale", "--help"},
                                               platform::SpawnOptions{.env = {"QRV_APP_DATA=" + app_data.string()}});
        if (!start || !start->status.success()) fail("qrv_cli upscale --help failed");
        auto left = read_file(part);
        const bool kept = left && *left == theirs;
        if (!kept) ++deleted;
        std::printf("  try %d: %s inode, new file %s\n", i + 1, same_inode ? "same" : "another",
                    kept ? "kept" : "deleted");
        std::error_code ec;
        fs::remove(part, ec);
    }
    std::printf("\nqrv_cli: %s\n", cli.string().c_str());
    std::printf("tries (kill -9 / delete / another program's file under the part name / next start): %d\n",
                o.tries);
    std::printf("the new file got the killed run's device and inode: %d\n", reused);
    std::printf("the next start deleted the new file: %d\n", deleted);
    return 0;
}

// qrv_cli run as a program: exit codes and what it prints on stderr (stdout stays empty).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "cli/banner.h"
#include "fixtures.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::cli {
namespace {

struct CliRun {
    // Stays -1 when the program could not be started or left no exit code, so it cannot be
    // mistaken for the 0 or 1 that the tests expect.
    int code = -1;
    std::string out;
    std::string err;
};

// Starts the built qrv_cli from the test binary folder and collects its exit code and both
// streams. Entries in env have the form NAME=value. If the start fails, the test is marked as
// failed and the default CliRun comes back, so callers need no check of their own.
CliRun run_cli_program(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {(test::bin_dir() / "qrv_cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.env = std::move(env);
    auto result = platform::run_and_capture(argv, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    if (!result) return {};
    return {result->status.code().value_or(-1), result->out, result->err};
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size check must come first: the subtraction is unsigned and would wrap round for a text
    // shorter than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CliCommandLine, ExitCodesAndMessages) {
    test::TempDir app_data;  // no prefs.json, no models.json
    // Points the program at an empty folder, so settings and models on the machine running the
    // tests cannot change the results.
    const std::string env = "QRV_APP_DATA=" + app_data.path().string();
    // Only the end of stderr is compared, because a banner or the usage text may come before the
    // message.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string stderr_tail;
    };
    // The last lines of the usage text, with its closing blank line, stand for the whole of it.
    const std::string usage_tail = "  --max-frames <N>   Process at most N frames\n\n";
    // Arguments are read from left to right. After "upscale", -h wins over a later --bogus, but
    // straight after -o the text --help is taken as the value, so -i is what is missing. "512x"
    // splits at the small x and leaves an empty second number, while a capital X does not split
    // and counts as a bad digit. 4294967296 is one more than an unsigned 32-bit number can hold,
    // so it fails while being parsed, before the 1-100 check that refuses 101.
    const Case cases[] = {
        {{}, 0, usage_tail},
        {{"-h"}, 0, usage_tail},
        {{"--help"}, 0, usage_tail},
        {{"-V"}, 0, "qrv 0.2.0 (qorvin.co)\n"},
        {{"--version", "extra"}, 0, "qrv 0.2.0 (qorvin.co)\n"},
        {{"upscale"}, 1, "Error: -i and -o are required\n"},
        {{"-help"}, 1, "Error: unknown option: -help\n"},
        {{"upscale", "--help"}, 0, usage_tail},
        {{"upscale", "-i", "a.mp4", "-h", "--bogus"}, 0, usage_tail},
        {{"-i", "a.mp4", "--help"}, 0, usage_tail},
        {{"upscale", "-o", "--help"}, 1, "Error: -i and -o are required\n"},  // a value, not the option
        {{"frobnicate"}, 1, usage_tail + "Error: unknown command\n"},
        {{""}, 1, "Error: unknown command\n"},
        {{"upscale", "-i", "a.mp4", "-o", "b.mp4"}, 1, "Error: --model <path> or -m <model-name> is required\n"},
        {{"upscale", "--tile", "512x"}, 1, "Error: cannot parse integer from empty string\n"},
        {{"upscale", "--tile", "512X384"}, 1, "Error: invalid digit found in string\n"},
        {{"upscale", "--quality", "0"}, 1, "Error: --quality must be 1-100\n"},
        {{"upscale", "--quality", "101"}, 1, "Error: --quality must be 1-100\n"},
        {{"upscale", "--quality", "4294967296"}, 1, "Error: number too large to fit in target type\n"},
        {{"upscale", "--scale", "99999999999999999999"}, 1, "Error: number too large to fit in target type\n"},
        {{"upscale", "--ep", "DML"}, 1, "Error: unknown ep: DML\n"},
        {{"upscale", "-i"}, 1, "Error: missing value for -i\n"},
        {{"upscale", "-m", "ultra", "-i", "a", "-o", "b"}, 1, "Error: unknown model 'ultra'\n"},
        {{"download"}, 1, "Error: usage: qrv download -m <model-name> [--scale N]\n"},
        {{"download", "-m", ""}, 1, "Error: usage: qrv download -m <model-name> [--scale N]\n"},
        {{"download", "-m"}, 1, "Error: missing value for -m\n"},
        {{"download", "--bogus"}, 1, "Error: unknown option: --bogus\n"},
        {{"info"}, 1, "usage: qrv info -i <video>\n"},
        {{"info", "-i"}, 1, "usage: qrv info -i <video>\n"},
        {{"test-model"}, 1, "usage: qrv test-model --model <path.onnx>\n"},
        {{"models"}, 0, "no catalogue yet: open the app once (it downloads the manifest)\n"},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Brackets keep an empty argument visible in the trace: it shows as [], while a run with
        // no arguments shows nothing.
        for (const auto& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const CliRun run = run_cli_program(c.args, {env});
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(ends_with(run.err, c.stderr_tail)) << run.err;
        // Messages, help and version all go to stderr, so stdout must be empty for successful runs
        // too.
        EXPECT_EQ(run.out, "");
    }
}

// Special files where the settings and the catalogue belong: `models` answers at once (settings
// fall back to their defaults) instead of hanging on a FIFO or reading /dev/zero without end.
TEST(CliCommandLine, ModelsWithSpecialFilesInTheDataFolder) {
    test::TempDir app_data;
    ASSERT_EQ(::mkfifo((app_data / "prefs.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", app_data / "models.json");
    const CliRun run = run_cli_program({"models"}, {"QRV_APP_DATA=" + app_data.path().string()});
    // A catalogue that is not a regular file is treated like a missing one: the same hint and exit
    // code 0, not an error.
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(ends_with(run.err, "no catalogue yet: open the app once (it downloads the manifest)\n")) << run.err;
}

TEST(CliCommandLine, BannerComesFirstAndVersionAlone) {
    const CliRun version = run_cli_program({"--version"});
    // Compares the whole of stderr, so a banner printed ahead of the version would fail here.
    EXPECT_EQ(version.err, version_text());
    const CliRun bad = run_cli_program({"upscale", "--bogus"});
    // rfind with position 0 can match only at the very start, so this checks that the text begins
    // with the banner.
    EXPECT_EQ(bad.err.rfind(banner_text(), 0), 0u);
    const CliRun help = run_cli_program({});
    EXPECT_EQ(help.err, banner_text() + usage_text());
    const CliRun upscale_help = run_cli_program({"upscale", "--help"});
    EXPECT_EQ(upscale_help.err, banner_text() + usage_text());
    const CliRun unknown = run_cli_program({"frobnicate"});
    // The exception to the banner coming first: the line naming the unknown command goes before
    // it, and the error line follows the usage text.
    EXPECT_EQ(unknown.err, "unknown command: frobnicate\n" + banner_text() + usage_text() + "Error: unknown command\n");
}

}  // namespace
}  // namespace qrv::cli

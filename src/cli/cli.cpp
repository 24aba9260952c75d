/*
 * Turns the argument words into one command and that command's outcome into an exit status.
 * Control runs from cli_entry through run_cli, which picks a command by the first word, to
 * cmd_upscale or one of the smaller commands. cmd_upscale settles the options, replacing a
 * catalogue name by a model file, before it hands them to one of two drivers. Failures travel back
 * as values and become text in cli_entry. The folders are worked out afresh on each call of
 * cli_app_dirs, so no state is kept here between calls.
 */
#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "catalog/model_files.h"
#include "catalog/model_resolution.h"
#include "cli/banner.h"
#include "cli/commands.h"
#include "cli/pipeline.h"
#include "jobs/data_folder.h"
#include "jobs/part_file.h"
#include "settings/onnxruntime_locator.h"
#include "settings/prefs.h"

namespace qrv::cli {
namespace fs = std::filesystem;

void print(const std::string& text) noexcept { log::raw(text); }

CliDirs cli_app_dirs() {
    CliDirs dirs;
    // The desktop program's folder; with no home to name one (where it would stop), the relative
    // "co.qorvin.qrv" as the command line never fails here.
    auto non_empty = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // QRV_APP_DATA counts even when it is set to an empty string; the other two must hold some
    // text.
    const bool nameable = std::getenv("QRV_APP_DATA") || non_empty("XDG_DATA_HOME") || non_empty("HOME");
    dirs.app_data = nameable ? settings::app_data_dir() : fs::path("co.qorvin.qrv");
    // Left empty when no home is known: cmd_upscale then skips its clean-up, and the output is
    // claimed without a record folder.
    if (nameable) dirs.part_records = jobs::part_records_folder(dirs.app_data);
    const settings::Prefs prefs = settings::load_prefs(dirs.app_data);
    dirs.models = catalog::models_folder(dirs.app_data, prefs);
    return dirs;
}

Status cmd_upscale(const std::vector<std::string>& words) {
    print(banner_text());
    // An earlier run killed while it wrote (kill -9, a crash) left its part file behind.
    if (const CliDirs dirs = cli_app_dirs(); dirs.part_records) jobs::prepare_data_folder(dirs.app_data);
    auto parsed = parse_upscale_options(words);
    if (!parsed) return parsed.error();
    if (parsed->help) {
        print(usage_text());
        return {};
    }
    UpscaleOptions options = std::move(parsed->options);
    // A catalogue name wins over --model, and the scale of the resolved entry replaces the one
    // asked for.
    if (parsed->catalogue_id) {
        const CliDirs dirs = cli_app_dirs();
        auto resolved = catalog::resolve_model(dirs.app_data, dirs.models, *parsed->catalogue_id, options.scale);
        if (!resolved) return resolved.error();
        options.model_path = resolved->path.string();
        options.scale = resolved->scale;
        // An explicit --tile is kept. The parser sets both sides together, so testing the width is
        // enough.
        if (!options.tile_w) {
            options.tile_w = resolved->tile;
            options.tile_h = resolved->tile;
            // Set nowhere else, so the tiled driver's choice by model name applies only when the
            // tile size came from the catalogue.
            if (resolved->arch == "esrgan") options.model_id = *parsed->catalogue_id;
        }
        if (resolved->arch == "fgnet") options.fgnet = true;
    }
    if (options.input.empty() || options.output.empty()) {
        return make_error(ErrorCode::Invalid, "-i and -o are required");
    }
    // Tested after the catalogue step because -m fills in the path there.
    if (options.model_path.empty()) {
        return make_error(ErrorCode::Invalid, "--model <path> or -m <model-name> is required");
    }
    install_interrupt_handlers();
    return options.fgnet ? run_pipeline_recurrent(options) : run_pipeline_tiled(options);
}

Result<int> run_cli(const std::vector<std::string>& args) {
    settings::setup_onnxruntime();
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        print(banner_text() + usage_text());
        return 0;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-V" || command == "--version") {
        print(version_text());
        return 0;
    }
    if (command == "upscale") {
        if (auto s = cmd_upscale(rest); !s) return s.error();
        return 0;
    }
    if (command == "models") {
        cmd_models();
        return 0;
    }
    if (command == "download") {
        if (auto s = cmd_download(rest); !s) return s.error();
        return 0;
    }
    if (command == "info") return cmd_info(rest);
    if (command == "test-model") return cmd_test_model(rest);
    // Allows "qrv -i a.mp4 -o b.mp4" without a command word. All of args is passed, since the
    // first word is already an option; the help and version flags were taken above.
    if (!command.empty() && command[0] == '-') {
        if (auto s = cmd_upscale(args); !s) return s.error();
        return 0;
    }
    // The usage goes out here; the error returned next makes cli_entry add its own line and exit
    // with 1.
    print("unknown command: " + command + "\n" + banner_text() + usage_text());
    return make_error(ErrorCode::Invalid, "unknown command");
}

int cli_entry(const std::vector<std::string>& args) noexcept {
    // The function is noexcept, so an exception leaving run_cli would terminate the process; the
    // handlers turn it into a message and status 1.
    try {
        auto result = run_cli(args);
        // A command that printed its usage line arrives here with the value 1, so no "Error:" line
        // follows it.
        if (result) return *result;
        std::string text = "Error: " + result.error().message + "\n";
        if (!result.error().causes.empty()) {
            text += "\nCaused by:\n";
            for (const auto& cause : result.error().causes) text += "    " + cause + "\n";
        }
        print(text);
        return 1;
    } catch (const std::exception& e) {
        print(std::string("Error: ") + e.what() + "\n");
        return 1;
    } catch (...) {
        print("Error: unexpected failure\n");
        return 1;
    }
}

}  // namespace qrv::cli

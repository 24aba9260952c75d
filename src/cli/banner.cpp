/*
 * Builds the fixed console texts as strings and leaves printing to the caller. The banner sets the
 * four logo rows beside the name, version and site, with terminal escape codes for colour and
 * weight; the usage and version texts carry no such codes.
 */
#include "cli/banner.h"

namespace qrv::cli {
namespace {
// Each row fills seven columns, trailing spaces included, so that the text added by banner_text
// lines up.
constexpr const char* kLogo[4] = {
    "\u2572     \u2571",
    " \u2572   \u2571 ",
    "  \u2572 \u2571  ",
    "   \u2572\u2571  ",
};
// `line` must be 0 to 3, as nothing checks it. The closing reset code keeps the logo's colour from
// spilling into the text after it.
std::string logo(int line) { return std::string("\x1b[38;5;33m") + kLogo[line] + "\x1b[0m"; }
}  // namespace

std::string banner_text() {
    std::string text = "\n";
    text += logo(0) + "\n";
    text += logo(1) + "   \x1b[1mQorvin\x1b[0m v" + kVersion + "\n";
    text += logo(2) + "    AI Video Enhancement Engine\n";
    text += logo(3) + "   \x1b[2m" + kSiteDomain + "\x1b[0m\n";
    text += "\n";
    return text;
}

std::string usage_text() {
    return "USAGE:\n"
           "  qrv upscale -m <model-name> -i <input> -o <output> [options]\n"
           "  qrv upscale --model <path.onnx> -i <input> -o <output> [options]\n"
           "  qrv download -m <model-name> [--scale N]\n"
           "  qrv models\n"
           "  qrv info -i <video>\n"
           "  qrv --version\n"
           "\n"
           "UPSCALE OPTIONS:\n"
           "  -m <name>          Catalogue model id (e.g. ultra, standard); must be downloaded in the app\n"
           "  --model <path>     Direct path to ONNX model\n"
           "  -i <input>         Input video\n"
           "  -o <output>        Output video\n"
           "  --scale <N>        Scale factor (default: 2)\n"
           "  --tile <WxH>       Tile size (default: auto from model)\n"
           "  --overlap <N>      Overlap pixels (default: 16)\n"
           "  --ep <name>        Execution provider: auto, coreml, directml, cuda, cpu (default: auto)\n"
           "  --codec <name>     h264, h265, prores (default: h264)\n"
           "  --quality <N>      Encoder quality 1-100 (default: 80)\n"
           "  --max-frames <N>   Process at most N frames\n"
           "\n";
}

// Starts from a std::string because two character pointers cannot be joined with +.
std::string version_text() { return std::string("qrv ") + kVersion + " (" + kSiteDomain + ")\n"; }

}  // namespace qrv::cli

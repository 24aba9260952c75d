#include "media/source_picture.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace qrv::media {
namespace {

template <std::size_t N>
std::string pick(std::string_view name, const std::array<std::string_view, N>& known) {
    return std::find(known.begin(), known.end(), name) != known.end() ? std::string(name) : std::string();
}

// Untagged sources are read as players read them: BT.709 from 720 lines up.
bool is_hd(const SourcePicture& p) { return p.lines >= 720; }

// swscale's name for a tagged matrix; empty when swscale has none for it (read as untagged).
std::string swscale_matrix(std::string_view matrix) {
    if (matrix == "bt709") return "bt709";
    if (matrix == "smpte170m") return "smpte170m";
    if (matrix == "bt470bg") return "bt470";
    if (matrix == "fcc") return "fcc";
    if (matrix == "smpte240m") return "smpte240m";
    if (matrix == "bt2020nc" || matrix == "bt2020c") return "bt2020";
    return {};
}

}  // namespace

std::string known_matrix(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kKnown = {"bt709",     "fcc",      "bt470bg", "smpte170m",
                                                               "smpte240m", "bt2020nc", "bt2020c"};
    return pick(name, kKnown);
}

std::string known_primaries(std::string_view name) {
    static constexpr std::array<std::string_view, 11> kKnown = {
        "bt709", "bt470m", "bt470bg", "smpte170m", "smpte240m", "film", "bt2020", "smpte428", "smpte431", "smpte432",
        "jedec-p22"};
    return pick(name, kKnown);
}

std::string known_transfer(std::string_view name) {
    static constexpr std::array<std::string_view, 16> kKnown = {
        "bt709",        "gamma22",      "gamma28",   "smpte170m", "smpte240m", "linear",    "log100",   "log316",
        "iec61966-2-4", "iec61966-2-1", "bt1361e", "bt2020-10", "bt2020-12", "smpte2084", "smpte428", "arib-std-b67"};
    return pick(name, kKnown);
}

std::string known_range(std::string_view name) {
    static constexpr std::array<std::string_view, 2> kKnown = {"tv", "pc"};
    return pick(name, kKnown);
}

bool is_hdr(const SourcePicture& p) { return p.transfer == "smpte2084" || p.transfer == "arib-std-b67"; }

bool has_square_pixels(const SourcePicture& p) { return p.sar_num == p.sar_den; }

bool has_default_colour(const SourcePicture& p) {
    // "tv" alone is what ffmpeg assumes anyway.
    return p.matrix.empty() && p.primaries.empty() && p.transfer.empty() && (p.range.empty() || p.range == "tv") &&
           !is_hd(p);
}

YuvColour source_colour(const SourcePicture& p) {
    if (is_hdr(p)) return {"bt709", "tv", "bt709", "bt709", "bt709", "tv"};
    YuvColour c;
    c.matrix = swscale_matrix(p.matrix);
    c.tag_matrix = c.matrix.empty() ? "" : p.matrix;
    const bool assumed = c.matrix.empty();
    if (assumed) {
        c.matrix = is_hd(p) ? "bt709" : "smpte170m";
        c.tag_matrix = c.matrix;
    }
    c.range = p.range == "pc" ? "pc" : "tv";
    c.tag_range = c.range;
    // Players take an untagged HD picture as BT.709 throughout; an SD one has no single answer.
    const bool hd_default = assumed && is_hd(p);
    c.tag_primaries = !p.primaries.empty() ? p.primaries : (hd_default ? "bt709" : "");
    c.tag_transfer = !p.transfer.empty() ? p.transfer : (hd_default ? "bt709" : "");
    return c;
}

std::vector<std::string> sdr_filters(const SourcePicture& p) {
    if (!is_hdr(p)) return {};
    static constexpr std::array<std::string_view, 5> kZscaleMatrices = {"bt709", "bt470bg", "smpte170m", "bt2020nc",
                                                                        "bt2020c"};
    std::string matrix = pick(p.matrix, kZscaleMatrices);
    if (matrix.empty()) matrix = "bt2020nc";
    const std::string primaries = p.primaries.empty() ? "bt2020" : p.primaries;
    const std::string range = p.range == "pc" ? "full" : "limited";
    // Linear light with the HDR reference white (203 cd/m2) at 1.0, BT.709 primaries, a curve that
    // leaves everything below a third of white alone, then back to BT.709 video.
    return {"zscale=tin=" + p.transfer + ":min=" + matrix + ":pin=" + primaries + ":rin=" + range +
                ":t=linear:npl=203",
            "format=gbrpf32le", "zscale=p=bt709", "tonemap=tonemap=mobius:desat=0",
            "zscale=t=bt709:m=bt709:r=limited", "format=yuv444p"};
}

std::vector<std::string> rgb_filters(const SourcePicture& p) {
    if (has_default_colour(p) && !is_hdr(p)) return {};
    const YuvColour c = source_colour(p);
    // Without these flags swscale's fast path reads every channel 1-3 levels low.
    return {"scale=in_color_matrix=" + c.matrix + ":in_range=" + c.range + ":flags=accurate_rnd+full_chroma_int",
            "format=rgb24"};
}

std::optional<YuvColour> output_colour(const SourcePicture& p, std::uint64_t output_height) {
    // An undescribed picture (lines 0) keeps ffmpeg's defaults whatever the size.
    if (has_default_colour(p) && !is_hdr(p) && (output_height < 720 || p.lines == 0)) return std::nullopt;
    return source_colour(p);
}

std::vector<std::string> colour_tag_args(const YuvColour& c) {
    std::vector<std::string> args;
    auto add = [&](const char* option, const std::string& value) {
        if (!value.empty()) args.insert(args.end(), {option, value});
    };
    add("-colorspace", c.tag_matrix);
    add("-color_primaries", c.tag_primaries);
    add("-color_trc", c.tag_transfer);
    add("-color_range", c.tag_range);
    return args;
}

std::optional<std::string> output_sar(const SourcePicture& p, std::uint64_t frame_w, std::uint64_t frame_h,
                                      std::uint64_t out_w, std::uint64_t out_h) {
    if (has_square_pixels(p) || p.sar_num == 0 || p.sar_den == 0) return std::nullopt;
    if (frame_w == 0 || frame_h == 0 || out_w == 0 || out_h == 0) return std::nullopt;
    // Same display aspect: sar_out = (frame_w * sar) / frame_h * out_h / out_w.
    std::uint64_t num = frame_w * p.sar_num * out_h;
    std::uint64_t den = frame_h * p.sar_den * out_w;
    const std::uint64_t divisor = std::gcd(num, den);
    num /= divisor;
    den /= divisor;
    return std::to_string(num) + "/" + std::to_string(den);
}

}  // namespace qrv::media

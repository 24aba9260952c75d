#include "jobs/content_probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/numbers.h"
#include "jobs/job_plan.h"
#include "media/ffmpeg_args.h"
#include "media/tool_location.h"
#include "media/video_probe.h"
#include "platform/process.h"

namespace qrv::jobs {
namespace fs = std::filesystem;

std::string_view content_class_name(ContentClass c) noexcept {
    switch (c) {
        case ContentClass::Graphic: return "graphic";
        case ContentClass::Faces: return "faces";
        case ContentClass::Natural: return "natural";
    }
    return "natural";
}

std::string sample_time_text(std::uint64_t i, std::uint64_t count, double duration) {
    return sample_time_text(i, count, duration, std::numeric_limits<double>::infinity());
}

std::string sample_time_text(std::uint64_t i, std::uint64_t count, double duration, double last_frame_start) {
    const double t = (static_cast<double>(i) + 0.5) * duration / static_cast<double>(count);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::max(0.0, std::min(t, last_frame_start)));
    return buffer;
}

namespace {

double last_frame_start(const media::VideoProbe& probe) {
    const double fps = parse_frame_rate(probe.r_frame_rate);
    if (probe.frames == 0 || !is_usable_rate(fps)) return probe.duration;
    // A sample time past the start of the last frame (late samples of a short clip, a duration
    // that includes a longer audio track) gives no frame at all: seek no further than that frame.
    const double last = (static_cast<double>(probe.frames) - 1.0) / fps;
    return std::max(0.0, last - 0.25 / fps);
}

// How one probe's samples come out of ffmpeg: alone on stdout, or as numbered files of one run.
struct SampleFormat {
    std::vector<std::string> stdout_args;  // after the filters of a one-sample run
    std::vector<std::string> file_args;    // pixel format and codec of the files of one run
    std::string extension;
};

const SampleFormat kThumbnailFormat{
    {"-pix_fmt", "yuvj420p", "-q:v", "5", "-f", "image2pipe", "-vcodec", "mjpeg", "-"},
    {"-pix_fmt", "yuvj420p", "-q:v", "5", "-vcodec", "mjpeg"},
    "jpg"};
const SampleFormat kContentFormat{{"-pix_fmt", "rgb24", "-f", "rawvideo", "-"},
                                  {"-pix_fmt", "rgb24", "-vcodec", "rawvideo"},
                                  "rgb"};

// Up to this many frames, one run decodes the clip once and keeps the first frame at or after
// each sample time. Runs of their own decode again from the keyframe before each time, which in a
// short clip is often its start: a 10 s clip with one keyframe cost eight times the decoding.
constexpr std::uint64_t kOneRunFrameLimit = 750;

// The filters of a sample: upright (ffmpeg turns it), scaled by `scale`, tone-mapped and read in
// the source's colour where it needs it.
std::string sample_filters(const media::VideoProbe& probe, const std::string& scale) {
    std::string filters;
    for (const auto& filter : media::still_filters(probe.picture, {scale})) {
        filters += (filters.empty() ? "" : ",") + filter;
    }
    return filters;
}

// The source as the first passed file of a sample run, read as the container and the video stream
// the probe found.
std::vector<std::string> source_input(const media::VideoProbe& probe) {
    const media::SourceInput input = media::probe_input(probe);
    std::vector<std::string> args = media::input_args(input);
    const auto map = media::video_map_args(input);
    args.insert(args.end(), map.begin(), map.end());
    return args;
}

// The ffmpeg line of one frame on stdout, seeking to `time` before the input is opened.
Result<std::vector<std::string>> frame_command(const media::VideoProbe& probe, const std::string& time,
                                               const std::string& scale, const SampleFormat& format) {
    auto ffmpeg = media::tool_command("ffmpeg");
    if (!ffmpeg) return ffmpeg.error();
    std::vector<std::string> argv = ffmpeg->argv();
    argv.insert(argv.end(), {"-v", "error", "-ss", time});
    const auto input = source_input(probe);
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-frames:v", "1", "-vf", sample_filters(probe, scale)});
    argv.insert(argv.end(), format.stdout_args.begin(), format.stdout_args.end());
    return argv;
}

// The frames numbered `frames` (distinct, rising), as files numbered from 1 in `folder`.
Result<std::vector<std::string>> one_run_command(const media::VideoProbe& probe,
                                                 const std::vector<std::uint64_t>& frames, const std::string& scale,
                                                 const SampleFormat& format, const fs::path& folder) {
    auto ffmpeg = media::tool_command("ffmpeg");
    if (!ffmpeg) return ffmpeg.error();
    std::string select;
    for (const auto frame : frames) select += (select.empty() ? "" : "+") + ("eq(n," + std::to_string(frame) + ")");
    std::string pattern;
    for (const char c : folder.string()) pattern += c == '%' ? std::string("%%") : std::string(1, c);
    pattern += "/%04d." + format.extension;
    std::vector<std::string> argv = ffmpeg->argv();
    argv.insert(argv.end(), {"-v", "error"});
    const auto input = source_input(probe);
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-vf", "select='" + select + "'," + sample_filters(probe, scale), "-fps_mode",
                             "passthrough", "-frames:v", std::to_string(frames.size())});
    argv.insert(argv.end(), format.file_args.begin(), format.file_args.end());
    argv.insert(argv.end(), {"-f", "image2", pattern});
    return argv;
}

struct Grabs {
    std::vector<std::string> times;
    std::vector<Result<platform::CapturedOutput>> outputs;
};

// The samples of `grabs.times` from one run that decodes the clip once, in sample order: the first
// frame at or after each time, as a seek finds it (counted from the stream's first frame). Nothing
// when that run fails or gives fewer frames, so that runs of their own give each sample its frame
// or its error.
std::optional<std::vector<Result<platform::CapturedOutput>>> grab_in_one_run(const media::SourceFile& video,
                                                                             const media::VideoProbe& probe,
                                                                             const std::vector<std::string>& times,
                                                                             const std::string& scale,
                                                                             const SampleFormat& format) {
    const media::ExactRate rate = media::exact_rate(probe.r_frame_rate);
    const double fps = static_cast<double>(rate.num) / static_cast<double>(rate.den);
    std::vector<std::uint64_t> distinct;
    std::vector<std::size_t> index_of_sample;
    for (const auto& time : times) {
        const double seconds = parse_float(time).value_or(0.0) - probe.start_secs;
        const auto frame = std::min(saturating_u64(std::ceil(seconds * fps - 1e-6)),
                                    std::max<std::uint64_t>(probe.frames, 1) - 1);
        if (distinct.empty() || distinct.back() != frame) distinct.push_back(frame);
        index_of_sample.push_back(distinct.size() - 1);
    }
    auto folder = PrivateFolder::create("qrv-samples-");
    if (!folder) return std::nullopt;
    auto command = one_run_command(probe, distinct, scale, format, folder->path());
    if (!command) return std::nullopt;
    platform::SpawnOptions options;
    options.files = {video.fd()};
    auto run = platform::run_and_capture(*command, options);
    if (!run || !run->status.success()) {
        // Runs of their own follow, and report what is wrong with the file; this says why they run.
        log::warn("sampling " + video.path().filename().string() + " in one run failed (" +
                  (run ? run->status.describe() + ": " + run->err : run.error().message) + "); one run per sample");
        return std::nullopt;
    }
    std::vector<std::string> frames;
    for (std::size_t n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%04zu.", n);
        auto bytes = read_regular_file(folder->path() / (name + format.extension), 64u << 20);
        if (!bytes) break;
        frames.push_back(std::move(*bytes));
    }
    if (frames.size() != distinct.size()) return std::nullopt;
    std::vector<Result<platform::CapturedOutput>> outputs;
    for (const std::size_t index : index_of_sample) outputs.push_back(platform::CapturedOutput{{}, frames[index], {}});
    return outputs;
}

// The frames of `count` evenly spaced samples, in sample order: from one run for a short clip,
// else from runs of their own started together (as many at once as there are processors).
Result<Grabs> grab_frames(const media::SourceFile& video, const media::VideoProbe& probe, std::uint64_t count,
                          const std::string& scale, const SampleFormat& format) {
    Grabs grabs;
    for (std::uint64_t i = 0; i < count; ++i) {
        grabs.times.push_back(sample_time_text(i, count, probe.duration, last_frame_start(probe)));
    }
    // A stream without time stamps (a raw .h264, an animated PNG) cannot be seeked: a seek to 0
    // gives nothing. Only a reading pass finds its pictures.
    if (!probe.seekable || (count > 1 && probe.frames != 0 && probe.frames <= kOneRunFrameLimit)) {
        if (auto outputs = grab_in_one_run(video, probe, grabs.times, scale, format)) {
            grabs.outputs = std::move(*outputs);
            return grabs;
        }
    }
    std::vector<std::vector<std::string>> commands;
    for (const auto& time : grabs.times) {
        auto command = frame_command(probe, time, scale, format);
        if (!command) return command.error();
        commands.push_back(std::move(*command));
    }
    platform::SpawnOptions options;
    options.files = {video.fd()};
    grabs.outputs =
        platform::run_all_and_capture(commands, std::max(1u, std::thread::hardware_concurrency()), options);
    return grabs;
}

// ffmpeg's own lines go to the log; the user reads what is wrong with the file.
Error extraction_failed(const media::SourceFile& video, const std::string& stderr_text, const std::string& time) {
    if (!stderr_text.empty()) {
        log::warn("ffmpeg found no picture at " + time + "s in " + video.path().string() + ": " +
                  media::name_source(stderr_text, 0, video.path()));
    }
    return make_error(ErrorCode::Unsupported, video.path().string() + " is cut short or damaged: no picture at " +
                                                  time + "s could be read");
}

}  // namespace

Result<std::vector<std::string>> extract_thumbnails(const media::SourceFile& video, std::uint64_t count) {
    auto probe = media::run_ffprobe(video);
    if (!probe) return probe.error();
    auto grabs = grab_frames(video, *probe, count, "scale=160:-2", kThumbnailFormat);
    if (!grabs) return grabs.error();
    std::vector<std::string> thumbnails;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto& out = grabs->outputs[i];
        if (!out) return out.error();
        if (!out->status.success() || out->out.empty()) return extraction_failed(video, out->err, grabs->times[i]);
        thumbnails.push_back(base64_encode(out->out));
    }
    return thumbnails;
}

std::vector<std::uint8_t> luma_values(std::span<const std::uint8_t> rgb) {
    std::vector<std::uint8_t> luma(rgb.size() / 3);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        luma[i] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
    }
    return luma;
}

std::pair<double, double> content_metrics(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                          std::uint64_t height) {
    if (width == 0 || height == 0 || rgb.size() < width * height * 3) return {0, 0};
    const auto luma = luma_values(rgb.first(width * height * 3));
    auto at = [&](std::uint64_t x, std::uint64_t y) { return static_cast<int>(luma[y * width + x]); };

    std::uint64_t top = height, bottom = height;
    for (std::uint64_t y = 0; y < height; ++y) {
        int lo = 255, hi = 0;
        for (std::uint64_t x = 0; x < width; ++x) {
            lo = std::min(lo, at(x, y));
            hi = std::max(hi, at(x, y));
        }
        if (hi - lo >= 7) {
            if (top == height) top = y;
            bottom = y + 1;
        }
    }
    std::uint64_t left = width, right = width;
    for (std::uint64_t x = 0; x < width; ++x) {
        int lo = 255, hi = 0;
        for (std::uint64_t y = top; y < bottom; ++y) {
            lo = std::min(lo, at(x, y));
            hi = std::max(hi, at(x, y));
        }
        if (top < bottom && hi - lo >= 7) {
            if (left == width) left = x;
            right = x + 1;
        }
    }
    if (right < left + 3 || bottom < top + 3) return {0, 0};

    std::vector<std::uint64_t> bins(4096, 0);
    std::uint64_t lit = 0, tested = 0, flat = 0;
    for (std::uint64_t y = top; y < bottom; ++y) {
        for (std::uint64_t x = left; x < right; ++x) {
            const int l = at(x, y);
            if (l <= 23) continue;
            ++lit;
            const std::uint8_t* p = &rgb[(y * width + x) * 3];
            ++bins[static_cast<std::size_t>((p[0] >> 4) * 256 + (p[1] >> 4) * 16 + (p[2] >> 4))];
            if (y > top && y < bottom - 1 && x > left && x < right - 1) {
                ++tested;
                const int diff = std::max({std::abs(l - at(x - 1, y)), std::abs(l - at(x + 1, y)),
                                           std::abs(l - at(x, y - 1)), std::abs(l - at(x, y + 1))});
                if (diff < 3) ++flat;
            }
        }
    }
    if (tested == 0 || static_cast<double>(lit) < 0.25 * static_cast<double>((right - left) * (bottom - top))) {
        return {0, 0};
    }
    std::partial_sort(bins.begin(), bins.begin() + 8, bins.end(), std::greater<>());
    std::uint64_t fullest = 0;
    for (int i = 0; i < 8; ++i) fullest += bins[static_cast<std::size_t>(i)];
    return {static_cast<double>(flat) / static_cast<double>(tested),
            static_cast<double>(fullest) / static_cast<double>(lit)};
}

std::pair<std::uint64_t, std::uint64_t> detector_input_size(std::uint64_t height) {
    const float v = std::min(640.0f / static_cast<float>(std::max<std::uint64_t>(height, 320)), 1.0f);
    const auto dw_raw = static_cast<std::uint64_t>(320.0f * v);
    const auto dh_raw = static_cast<std::uint64_t>(static_cast<float>(height) * v);
    return {std::max<std::uint64_t>(32, dw_raw / 32 * 32), std::max<std::uint64_t>(32, dh_raw / 32 * 32)};
}

// Defined with the detector's session code (content_faces.cpp): true when at least two samples
// show a useful face. Never fails: any problem counts as no face.
bool samples_show_faces(const fs::path& face_model, const std::vector<std::vector<std::uint8_t>>& samples);

Result<ContentClass> classify_content(const media::SourceFile& video, const std::optional<fs::path>& face_model) {
    auto probe = media::run_ffprobe(video);
    if (!probe) return probe.error();
    auto grabs = grab_frames(video, *probe, 6, "scale=320:-2:flags=area", kContentFormat);
    if (!grabs) return grabs.error();
    std::vector<std::vector<std::uint8_t>> samples;
    std::array<double, 6> flats{}, concentrations{};
    for (std::uint64_t k = 0; k < 6; ++k) {
        auto& out = grabs->outputs[k];
        if (!out) return out.error();
        if (!out->status.success() || out->out.size() < 2880) {
            return extraction_failed(video, out->err, grabs->times[k]);
        }
        const std::uint64_t height = out->out.size() / 960;
        std::vector<std::uint8_t> sample(out->out.begin(), out->out.begin() + static_cast<std::ptrdiff_t>(height * 960));
        std::tie(flats[k], concentrations[k]) = content_metrics(sample, 320, height);
        samples.push_back(std::move(sample));
    }
    std::sort(flats.begin(), flats.end());
    std::sort(concentrations.begin(), concentrations.end());
    if (flats[3] >= 0.7 && concentrations[3] >= 0.75) return ContentClass::Graphic;
    std::error_code ec;
    if (!face_model || !fs::exists(*face_model, ec)) return ContentClass::Natural;
    return samples_show_faces(*face_model, samples) ? ContentClass::Faces : ContentClass::Natural;
}

}  // namespace qrv::jobs

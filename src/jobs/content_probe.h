#pragma once
// Two probes run when a video is imported: evenly spaced JPEG thumbnails, and a content class
// (graphic, faces, natural) used to suggest a model. Both read the open source (source_file.h). A
// short clip (up to 750 frames), or a stream without time stamps that no seek finds its way in (a
// raw .h264, an animated PNG), is decoded once by one ffmpeg run that keeps the frame at each
// sample time; a longer one gets a run per sample that seeks before opening the input, those runs
// started together and read in sample order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "media/source_file.h"

namespace qrv::jobs {

enum class ContentClass : std::uint8_t { Graphic = 0, Faces = 1, Natural = 2 };
[[nodiscard]] std::string_view content_class_name(ContentClass c) noexcept;

// `count` Base64 (standard alphabet) JPEG images 160 pixels wide, at (i + 0.5) * duration / count.
// One failed sample fails the call: "{path} is cut short or damaged: no picture at {t}s could be
// read" (ffmpeg's own lines go to the log), or run_ffprobe's error. Blocks.
[[nodiscard]] Result<std::vector<std::string>> extract_thumbnails(const media::SourceFile& video,
                                                                  std::uint64_t count);

// Six samples 320 pixels wide; graphic by their flat share and colour concentration, else faces
// when the detector (run on the CPU, when `face_model` exists and opens) sees a useful face in at
// least two samples, else natural. The face pass never fails the probe. Blocks.
[[nodiscard]] Result<ContentClass> classify_content(const media::SourceFile& video,
                                                    const std::optional<std::filesystem::path>& face_model);

// (flat share, colour concentration) of one interleaved RGB frame; (0, 0) when the trimmed area
// is too small or too dark. Pure.
[[nodiscard]] std::pair<double, double> content_metrics(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                                        std::uint64_t height);
// (77 R + 150 G + 29 B) >> 8 per complete triplet.
[[nodiscard]] std::vector<std::uint8_t> luma_values(std::span<const std::uint8_t> rgb);

// The seek time of sample i of `count` over `duration` seconds, with three decimals.
[[nodiscard]] std::string sample_time_text(std::uint64_t i, std::uint64_t count, double duration);
// The same, no later than `last_frame_start` seconds.
[[nodiscard]] std::string sample_time_text(std::uint64_t i, std::uint64_t count, double duration,
                                           double last_frame_start);

// Detector input size for a 320-wide sample of `height` rows: multiples of 32, at least 32.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> detector_input_size(std::uint64_t height);

}  // namespace qrv::jobs

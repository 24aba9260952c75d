#include "jobs/content_probe.h"

#include <gtest/gtest.h>

#include <set>

#include "base/digest.h"
#include "fixtures.h"
#include "hostile_paths.h"
#include "jobs/job_plan.h"
#include "media/video_probe.h"
#include "picture_checks.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::jobs {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> solid(std::uint64_t w, std::uint64_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < w * h; ++i) {
        rgb[3 * i] = r;
        rgb[3 * i + 1] = g;
        rgb[3 * i + 2] = b;
    }
    return rgb;
}

void paint(std::vector<std::uint8_t>& rgb, std::uint64_t w, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
           std::uint64_t y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) {
            std::uint8_t* p = &rgb[(y * w + x) * 3];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

// The source as the command bodies open it.
media::SourceFile opened(const fs::path& path) {
    auto source = media::SourceFile::open(path);
    EXPECT_TRUE(source) << path;
    return std::move(*source);
}

TEST(ContentMetrics, Table) {
    // Four flat quadrants of two colours: only the seams are not flat, two bins hold everything.
    auto blocks = solid(40, 30, 200, 40, 40);
    paint(blocks, 40, 20, 0, 40, 15, 40, 40, 200);
    paint(blocks, 40, 0, 15, 20, 30, 40, 40, 200);
    const auto [flat, concentration] = content_metrics(blocks, 40, 30);
    EXPECT_GT(flat, 0.8);
    EXPECT_LT(flat, 1.0);
    EXPECT_DOUBLE_EQ(concentration, 1.0);

    // Black apart from a flat letterbox: no row reaches a range of 7.
    auto letterbox = solid(40, 30, 0, 0, 0);
    paint(letterbox, 40, 0, 0, 40, 4, 30, 30, 30);
    EXPECT_EQ(content_metrics(letterbox, 40, 30), std::make_pair(0.0, 0.0));

    // A trimmed area of 2 columns.
    auto narrow = solid(40, 30, 0, 0, 0);
    paint(narrow, 40, 10, 0, 11, 30, 255, 255, 255);
    paint(narrow, 40, 11, 0, 12, 30, 128, 128, 128);
    EXPECT_EQ(content_metrics(narrow, 40, 30), std::make_pair(0.0, 0.0));

    // Dark: fewer than a quarter of the trimmed pixels are lit.
    auto dark = solid(40, 30, 0, 0, 0);
    paint(dark, 40, 0, 0, 40, 1, 60, 60, 60);
    paint(dark, 40, 0, 29, 40, 30, 60, 60, 60);
    paint(dark, 40, 0, 0, 1, 30, 60, 60, 60);
    paint(dark, 40, 39, 0, 40, 30, 60, 60, 60);
    EXPECT_EQ(content_metrics(dark, 40, 30), std::make_pair(0.0, 0.0));

    EXPECT_EQ(luma_values(std::vector<std::uint8_t>{255, 255, 255, 10, 20}), std::vector<std::uint8_t>{255});
}

TEST(ContentProbe, SampleTimesAndDetectorSizes) {
    EXPECT_EQ(sample_time_text(0, 10, 10.0), "0.500");
    EXPECT_EQ(sample_time_text(9, 10, 10.0), "9.500");
    EXPECT_EQ(sample_time_text(1, 4, 10.0), "3.750");
    EXPECT_EQ(sample_time_text(5, 6, 12.0), "11.000");
    EXPECT_EQ(sample_time_text(3, 6, 0.0), "0.000");
    using Size = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(detector_input_size(180), (Size{320, 160}));
    EXPECT_EQ(detector_input_size(568), (Size{320, 544}));
    EXPECT_EQ(detector_input_size(1280), (Size{160, 640}));
    EXPECT_EQ(detector_input_size(3), (Size{320, 32}));
}

TEST(ExtractThumbnails, JpegsInOrderAndErrors) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 10});
    auto none = extract_thumbnails(opened(clip), 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto thumbs = extract_thumbnails(opened(clip), 3);
    ASSERT_TRUE(thumbs) << thumbs.error().message;
    ASSERT_EQ(thumbs->size(), 3u);
    for (const auto& t : *thumbs) {
        auto jpeg = base64_decode(t);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    }
    test::TempDir dir;
    test::write_text(dir / "notes.mp4", "not a video");
    auto failed = extract_thumbnails(opened(dir / "notes.mp4"), 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, (dir / "notes.mp4").string() + " is not a video we can read");
}

// Every sample run reads the file that was opened and checked, never its name: a FIFO put in its
// place afterwards, with something waiting in it, is never read and holds nobody up. Short clips
// (one run) and long ones (a run per sample) alike.
TEST(ExtractThumbnails, SamplesReadTheOpenedFileWhateverItsNameBecomes) {
    for (const auto& spec : {test::ClipSpec{.width = 64, .height = 48, .frames = 10},
                             test::ClipSpec{.width = 32, .height = 24, .frames = 800, .rate = "100"}}) {
        SCOPED_TRACE(spec.frames);
        test::TempDir dir;
        fs::copy_file(test::make_clip(spec), dir / "in.mp4");
        auto source = opened(dir / "in.mp4");
        test::HeldFifo fifo(dir / "swapped", 1000);
        fs::rename(dir / "swapped", dir / "in.mp4");
        testing::internal::CaptureStderr();
        auto thumbs = extract_thumbnails(source, 4);
        auto content = classify_content(source, std::nullopt);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(thumbs) << thumbs.error().message;
        EXPECT_EQ(thumbs->size(), 4u);
        ASSERT_TRUE(content) << content.error().message;
        EXPECT_EQ(fifo.unread(), 1000u);
    }
}

// Short clips give their samples from one run through the file, longer ones from a run per
// sample; either way each image is exactly what a run seeking to its time alone gives.
TEST(ExtractThumbnails, SameImagesAsOneRunPerSampleInTurn) {
    struct Case {
        const char* name;
        test::ClipSpec clip;
        std::uint64_t count;
        std::size_t distinct;  // different images expected
    };
    const Case cases[] = {
        {"short clip, one run", {.width = 96, .height = 64, .frames = 40, .rate = "20"}, 5, 5},
        {"ten keyframes apart", {.width = 96, .height = 64, .frames = 60, .rate = "24",
                                 .output_args = {"-g", "6", "-bf", "2"}}, 10, 10},
        {"rotated", {.width = 96, .height = 64, .frames = 20, .rate = "10", .rotate = 90}, 4, 4},
        {"two samples in one frame", {.width = 96, .height = 64, .frames = 3, .rate = "10"}, 5, 2},
        {"longer than one run takes", {.width = 32, .height = 24, .frames = 800, .rate = "100"}, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = test::make_clip(c.clip);
        auto probe = media::run_ffprobe(clip);
        ASSERT_TRUE(probe) << probe.error().message;
        testing::internal::CaptureStderr();
        auto thumbs = extract_thumbnails(opened(clip), c.count);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(thumbs) << thumbs.error().message;
        ASSERT_EQ(thumbs->size(), c.count);
        std::set<std::string> distinct;
        for (std::uint64_t i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            const std::string time = sample_time_text(i, c.count, probe->duration,
                                                      (static_cast<double>(probe->frames) - 1.25) /
                                                          parse_frame_rate(probe->r_frame_rate));
            auto one = platform::run_and_capture({"ffmpeg", "-v", "error", "-ss", time, "-i", clip.string(),
                                                  "-frames:v", "1", "-vf", "scale=160:-2", "-pix_fmt", "yuvj420p",
                                                  "-q:v", "5", "-f", "image2pipe", "-vcodec", "mjpeg", "-"});
            ASSERT_TRUE(one) << one.error().message;
            ASSERT_TRUE(one->status.success()) << one->err;
            EXPECT_EQ((*thumbs)[i], base64_encode(one->out));
            distinct.insert((*thumbs)[i]);
        }
        EXPECT_EQ(distinct.size(), c.distinct);  // different frames, so the order is checked too
    }
}

// A short transport stream gives no frame to a seek before its input (ffmpeg finds nothing to seek
// to in it); read through once, it gives each sample its frame.
TEST(ExtractThumbnails, AShortTransportStreamHasItsThumbnails) {
    const auto clip = test::make_clip({.width = 96, .height = 64, .frames = 30, .rate = "25", .container = "ts"});
    auto thumbs = extract_thumbnails(opened(clip), 6);
    ASSERT_TRUE(thumbs) << thumbs.error().message;
    EXPECT_EQ(std::set<std::string>(thumbs->begin(), thumbs->end()).size(), 6u);
}

TEST(ExtractThumbnails, UprightAndInTheSourcesColour) {
    test::TempDir dir;
    for (const auto& c : test::picture_cases()) {
        if (c.name != "rotated 90" && c.name != "untagged HD" && c.name != "HDR PQ 10-bit HEVC") continue;
        SCOPED_TRACE(c.name);
        const auto clip = test::make_clip(c.clip);
        auto thumbs = extract_thumbnails(opened(clip), 1);
        ASSERT_TRUE(thumbs) << thumbs.error().message;
        ASSERT_EQ(thumbs->size(), 1u);
        auto jpeg = base64_decode(thumbs->front());
        ASSERT_TRUE(jpeg);
        const fs::path file = dir / "thumb.jpg";
        test::write_text(file, *jpeg);
        const auto shown = test::player_frame(file);
        ASSERT_FALSE(shown.pixels.empty());
        EXPECT_EQ(shown.width, 160u);
        EXPECT_EQ(shown.height, (160 * c.height / c.width + 1) / 2 * 2);
        const auto patch = shown.at(shown.width / 2, shown.height / 2);
        if (c.hdr) {
            EXPECT_GE(patch[0], 165);
            EXPECT_LE(patch[1], 75);
            continue;
        }
        const auto [x, y] = test::marker_centre(shown);
        const auto [source_x, source_y] = test::marker_centre(test::player_frame(clip));
        EXPECT_NEAR(x, source_x, 0.04);
        EXPECT_NEAR(y, source_y, 0.04);
        EXPECT_NEAR(patch[0], 0xC0, 8);
        EXPECT_NEAR(patch[1], 0x30, 8);
        EXPECT_NEAR(patch[2], 0x20, 8);
    }
}

TEST(ClassifyContent, GraphicFacesNatural) {
    const auto graphic = test::make_clip({.width = 64, .height = 48, .frames = 12, .container = "mkv", .codec = "ffv1",
                                          .source = "color",
                                          .filter = "drawbox=x=8:y=8:w=24:h=16:color=red:t=fill,"
                                                    "drawbox=x=36:y=20:w=20:h=20:color=white:t=fill"});
    EXPECT_EQ(classify_content(opened(graphic), std::nullopt).value(), ContentClass::Graphic);

    // A blue square on noise: natural without a detector, faces with the stand-in detector.
    const auto blue = test::make_clip({.width = 64, .height = 32, .frames = 12, .container = "mkv", .codec = "ffv1",
                                       .source = "cellauto",
                                       .filter = "drawbox=x=8:y=8:w=16:h=16:color=blue:t=fill"});
    EXPECT_EQ(classify_content(opened(blue), std::nullopt).value(), ContentClass::Natural);
    EXPECT_EQ(classify_content(opened(blue), test::fixture_dir() / "missing-detector.onnx").value(), ContentClass::Natural);
    EXPECT_EQ(classify_content(opened(blue), test::make_test_model("face_detector_blue")).value(), ContentClass::Faces);

    test::TempDir dir;
    test::write_text(dir / "notes.mp4", "not a video");
    EXPECT_FALSE(classify_content(opened(dir / "notes.mp4"), std::nullopt));
}


// The size in a JPEG's frame header (SOF0).
std::pair<int, int> jpeg_size(const std::string& jpeg) {
    const std::size_t at = jpeg.find("\xFF\xC0");
    if (at == std::string::npos || at + 9 > jpeg.size()) return {0, 0};
    auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(jpeg[at + i])); };
    return {byte(7) * 256 + byte(8), byte(5) * 256 + byte(6)};
}

// Two video tracks flagged default, the smaller first: the samples come from the track the probe
// read, not from ffmpeg's pick of the largest (here square, so a wrong pick shows in the size).
TEST(ExtractThumbnails, FromTheVideoTrackTheProbeRead) {
    const fs::path clip = test::make_media(
        "dual_square.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2", "-f", "lavfi", "-i",
                            "testsrc=s=320x320:r=25:d=2", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-disposition:v:0", "default", "-disposition:v:1", "default"});
    auto thumbs = extract_thumbnails(opened(clip), 2);
    ASSERT_TRUE(thumbs) << thumbs.error().message;
    ASSERT_EQ(thumbs->size(), 2u);
    for (const auto& t : *thumbs) EXPECT_EQ(jpeg_size(base64_decode(t).value_or("")), (std::pair<int, int>{160, 90}));
}

// A file cut short behind a whole index probes well, yet has no pictures where they should be: the
// user reads that in plain words naming it, never ffmpeg's log lines.
TEST(ClassifyContent, ACutFileIsSaidToBeCutShort) {
    const auto whole = test::read_text(test::make_clip({.width = 64, .height = 48, .frames = 100, .faststart = true}));
    test::TempDir dir;
    const fs::path cut = dir / "cut.mp4";
    test::write_text(cut, whole.substr(0, whole.size() * 3 / 10));
    const std::string said = cut.string() + " is cut short or damaged: no picture at ";
    auto content = classify_content(opened(cut), std::nullopt);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message.rfind(said, 0), 0u) << content.error().message;
    EXPECT_EQ(content.error().message.find('['), std::string::npos) << content.error().message;
    auto thumbs = extract_thumbnails(opened(cut), 3);
    ASSERT_FALSE(thumbs);
    EXPECT_EQ(thumbs.error().message.rfind(said, 0), 0u) << thumbs.error().message;
}

}  // namespace
}  // namespace qrv::jobs

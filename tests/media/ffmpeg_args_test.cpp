/*
 * Compares the argument lists built for decoding, exporting and making proxies with complete
 * expected lists, so the order of arguments counts as much as their content; nothing here starts
 * ffmpeg. The expected lists are joined by concat from shared pieces such as kInput, kVideo and
 * kFrames, and a change to one of these moves the expectation of several tests at once. Most tests
 * are tables whose rows call the function while the table is built; a loop then compares the
 * results and names the row that differs. Smaller tests cover containers, error texts and
 * stabilization filters.
 */
#include "media/ffmpeg_args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qrv::media {
namespace {

using Args = std::vector<std::string>;

// Takes `a` by value and appends to that copy, so shared constants such as kInput can be passed
// without being changed.
Args concat(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The source as the child's first passed file, read as the container and video stream ffprobe found.
const SourceInput kSource{0, "mov,mp4,m4a,3gp,3g2,mj2", "", 1};
// Has to stay above kVideo, which copies it: objects at namespace scope are initialized in the
// order of their definitions within a file. Place 0 among the passed files becomes descriptor 3,
// the first after standard input, output and error.
const Args kInput = {"-protocol_whitelist", "file", "-f", "mov", "-i", "/proc/self/fd/3"};
// The source's frames: that stream alone.
const Args kVideo = concat(kInput, {"-map", "0:1"});

// The first field of SourceInput is the place among the passed files, so places 0, 1 and 2 read
// descriptors 3, 4 and 5. A container already found wins over the list of allowed ones:
// "matroska,webm" gives `-f matroska` although the list says "mov".
TEST(InputArgs, PlainFilesOnlyReadAsTheContainerFound) {
    EXPECT_EQ(input_args(kSource), kInput);  // the first name of the container ffprobe found
    EXPECT_EQ(input_args({2, "matroska,webm", "mov"}),
              (Args{"-protocol_whitelist", "file", "-f", "matroska", "-i", "/proc/self/fd/5"}));
    // Not found yet: guessed among the allowed ones only.
    EXPECT_EQ(input_args({1, "", "mov,matroska"}),
              (Args{"-protocol_whitelist", "file", "-format_whitelist", "mov,matroska", "-i", "/proc/self/fd/4"}));
    // Neither: never any container at all, but those the tools read.
    const Args open = input_args({0, "", ""});
    // Fatal on purpose: the lines below read elements 2 and 3, which must exist.
    ASSERT_EQ(open.size(), 6u);
    EXPECT_EQ(open[2], "-format_whitelist");
    EXPECT_NE(open[3].find("mov"), std::string::npos) << open[3];
    // An HLS playlist names further files to open, so its reader must not be among those ffmpeg
    // may guess.
    EXPECT_EQ(open[3].find("hls"), std::string::npos) << open[3];
}

TEST(VideoMapArgs, TheStreamTheProbeChoseElseItsOwnChoice) {
    EXPECT_EQ(video_map_args(kSource), (Args{"-map", "0:1"}));
    // Stream 0 is a real choice and must not be taken for "no stream chosen", which the next case
    // covers by leaving the field out.
    EXPECT_EQ(video_map_args({0, "mov", "", 0}), (Args{"-map", "0:0"}));
    // Never ffmpeg's default pick, the largest stream: the first that is no attached picture.
    EXPECT_EQ(video_map_args({0, "mov", ""}), (Args{"-map", "0:V:0"}));
}

TEST(NameSource, TheChildsNameOfTheSourceBecomesItsPath) {
    // Each mention is replaced, not just the first, and a path with a space goes in as it is.
    EXPECT_EQ(name_source("/proc/self/fd/3: Invalid data\n[x @ 1] /proc/self/fd/3 ends", 0, "/v/my clip.mp4"),
              "/v/my clip.mp4: Invalid data\n[x @ 1] /v/my clip.mp4 ends");
    // Place 1 is descriptor 4. Descriptor 31 belongs to something else and keeps its name.
    EXPECT_EQ(name_source("/proc/self/fd/31 and /proc/self/fd/4", 1, "/v/in.mp4"), "/proc/self/fd/31 and /v/in.mp4");
    EXPECT_EQ(name_source("nothing named", 0, "/v/in.mp4"), "nothing named");
}

// What stabilization_filters gives for "autocrop" at strength 50 on 1920x1080. The crop takes 5%
// off each side: 96 of 1920 and 54 of 1080, which leaves 1728x972, and the last filter scales that
// back to the full size.
const Args kStab = {"deshake=rx=32:ry=32:edge=mirror", "crop=1728:972:96:54", "scale=1920:1080:flags=lanczos"};

// Every frame once, on the grid of the rate.
const Args kFrames = {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};

// Frames from `first` up to but not including `end`; no `end` means up to the end of the stream.
// The last field of FrameSpan, where the file's clock starts, keeps its default here, so cases
// that need it build the span directly.
FrameSpan span(std::uint64_t first, std::optional<std::uint64_t> end, ExactRate rate = {30, 1},
               std::int64_t offset_us = 0) {
    return FrameSpan{first, end, rate, offset_us};
}

// Covers both ways to cut. Containers with an index get -ss and -to before the input, which makes
// ffmpeg seek. Others are read from the start with -copyts, and a trim filter ahead of fps does
// the cut on the file's own timestamps.
TEST(DecoderArgs, GoldenLines) {
    const SourceInput transport{0, "mpegts", "", 1};
    const Args ts_video = {"-protocol_whitelist", "file", "-f", "mpegts", "-i", "/proc/self/fd/3", "-map", "0:1"};
    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // Cuts lie half a frame before the frame they name, so rounding can't lose it. At 30 fps frame
    // 75 is at 2.5 s, less 1/60 s gives 2.483333, and end 300 gives 10 - 0.016667 = 9.983333. At
    // 30000/1001 frame 45 is at 1.5015 s, less 0.016683, plus the late start of 0.021 gives
    // 1.505817. In the transport stream the offset is 0.021333 and the clock starts at 1.4454, so
    // the same frame is cut at 1.484817 + 0.021333 + 1.4454 = 2.951550.
    const Case cases[] = {
        {"frames 75..299 and stabilization: cut half a frame early, before the input",
         decoder_args(kSource, span(75, 300), kStab),
         concat(concat({"-v", "error", "-ss", "2.483333", "-to", "9.983333"}, kVideo),
                concat({"-vf", "fps=30/1,deshake=rx=32:ry=32:edge=mirror,crop=1728:972:96:54,"
                               "scale=1920:1080:flags=lanczos"},
                       kFrames))},
        {"the whole stream", decoder_args(kSource, span(0, std::nullopt), {}),
         concat(concat({"-v", "error"}, kVideo), concat({"-vf", "fps=30/1"}, kFrames))},
        {"from frame 0: no seek", decoder_args(kSource, span(0, 368), {"yadif"}),
         concat(concat({"-v", "error", "-to", "12.250000"}, kVideo), concat({"-vf", "fps=30/1,yadif"}, kFrames))},
        {"29.97, a picture that starts late", decoder_args(kSource, span(45, 86, {30000, 1001}, 21000), {}),
         concat(concat({"-v", "error", "-ss", "1.505817", "-to", "2.873850"}, kVideo),
                concat({"-vf", "fps=30000/1001"}, kFrames))},
        {"no index to seek by: read from the start and trim on the file's own clock",
         decoder_args(transport, FrameSpan{45, 86, {30000, 1001}, 21333, 1445400}, {}),
         concat(concat({"-v", "error", "-copyts"}, ts_video),
                concat({"-vf", "trim=start=2.951550:end=4.319583,fps=30000/1001"}, kFrames))},
        {"no index, no end", decoder_args(transport, span(1, std::nullopt), {}),
         concat(concat({"-v", "error", "-copyts"}, ts_video), concat({"-vf", "trim=start=0.016667,fps=30/1"}, kFrames))},
        {"no index, the whole stream: no cut", decoder_args(transport, span(0, std::nullopt), {}),
         concat(concat({"-v", "error"}, ts_video), concat({"-vf", "fps=30/1"}, kFrames))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(SeeksByIndex, ContainersWithAKeyframeIndex) {
    for (const char* format : {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi"}) EXPECT_TRUE(seeks_by_index(format));
    // "movie" begins with "mov" but is another name, so names have to be compared whole. An empty
    // format, a container not found yet, counts as having no index.
    for (const char* format : {"mpegts", "mpeg", "h264", "hevc", "apng", "", "movie"}) {
        EXPECT_FALSE(seeks_by_index(format)) << format;
    }
}

// A base that doubles the size, 1920x1080 to 3840x2160, so a scale filter is expected unless a
// test sets the output size itself. Quality 80 appears in the golden lines as `-cq 18` for NVENC
// and `-crf 18` for libx264.
EncoderSettings settings(std::string output, std::string audio) {
    EncoderSettings s;
    s.output_path = std::move(output);
    s.source_file = 7;  // any open file: only its place among the passed files shows
    s.source_format = "mov,mp4,m4a,3gp,3g2,mj2";
    s.frame_width = 1920;
    s.frame_height = 1080;
    s.output_width = 3840;
    s.output_height = 2160;
    s.frame_rate = "30000/1001";
    s.codec = "h264";
    s.audio = std::move(audio);
    s.rate = Quality{80};
    return s;
}

TEST(ExportArgs, GoldenLines) {
    // Raw frames on standard input are input 0 and the source file is input 1. That is why the
    // picture is mapped from 0:v and the sound from 1:a. Raw video has no header, so size, pixel
    // format and rate must come before its `-i`.
    const Args head = {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "1920x1080", "-r",
                       "30000/1001", "-i", "-"};
    const Args nvenc = {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-profile:v", "high",
                        "-g", "60", "-pix_fmt", "yuv420p"};
    const Args x264_1080 = {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-profile:v", "high", "-g", "60",
                            "-pix_fmt", "yuv420p"};
    const Args scale = {"-vf", "scale=3840:2160:flags=lanczos"};
    // The question mark makes the sound optional, so a source without any sound does not fail the
    // export.
    const Args copy = {"-map", "1:a?", "-c:a", "copy", "-shortest"};
    const Args denoise = {"-map", "1:a?", "-af", "highpass=f=70,afftdn=nf=-25", "-c:a", "aac", "-b:a", "192k",
                          "-shortest"};

    auto same_size = settings("/o/clip.mp4.part", "none");
    same_size.output_width = 1920;
    same_size.output_height = 1080;
    // "Copy" with a capital is not the known text "copy", so this case expects `-an`. The height
    // differs from the frames by 8 lines, which is enough to need the scale filter.
    auto one_side = settings("/o/clip.webm", "Copy");
    one_side.output_width = 1920;
    one_side.output_height = 1088;
    // Two checks in one: "DENOISE" is not recognised either, while the upper-case extension still
    // selects Matroska once ".part" is taken off.
    auto trimmed = settings("/o/Clip.MKV.part", "DENOISE");
    trimmed.span = span(45, 86, {30000, 1001});
    // An offset without a cut: the span starts at frame 0 and has no end, so just `-ss` is
    // expected.
    auto late = settings("/o/late.mp4", "none");
    late.span = span(0, std::nullopt, {25, 1}, 23000);
    late.output_width = 1920;
    late.output_height = 1080;
    trimmed.output_width = 1920;
    trimmed.output_height = 1080;
    // Copied after same_size got its output size, so the two differ in output_file alone and the
    // lines in how output and source are named.
    auto into_file = same_size;
    into_file.output_file = 9;

    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // The sound is cut exactly at the frame times, without the half frame the decoder allows: 45 *
    // 1001 / 30000 = 1.501500 and 86 * 1001 / 30000 = 2.869533. For the late picture, 23000
    // microseconds become 0.023000. These options stand before the source's own `-i`, because
    // ffmpeg applies them to the input that follows.
    const Case cases[] = {
        {"the worked example", export_args(VideoEncoder::Nvenc, settings("/o/out.mov.part", "copy")),
         concat(concat(concat(concat(head, concat(kInput, {"-map", "0:v"})), copy), concat(scale, nvenc)),
                {"-f", "mov", "/o/out.mov.part"})},
        {"denoise", export_args(VideoEncoder::Nvenc, settings("/o/out.mp4", "denoise")),
         concat(concat(concat(concat(head, concat(kInput, {"-map", "0:v"})), denoise), concat(scale, nvenc)),
                {"-f", "mp4", "/o/out.mp4"})},
        {"no audio, equal sizes: no scale", export_args(VideoEncoder::Libx264, same_size),
         concat(concat(head, concat(kInput, {"-map", "0:v", "-an"})),
                concat(x264_1080, {"-f", "mp4", "/o/clip.mp4.part"}))},
        {"one side differs; audio texts match exactly", export_args(VideoEncoder::Libx264, one_side),
         concat(concat(head, concat(kInput, {"-map", "0:v", "-an", "-vf", "scale=1920:1088:flags=lanczos"})),
                concat(x264_1080, {"-f", "webm", "/o/clip.webm"}))},
        {"the sound cut where the frames start, before the source input", export_args(VideoEncoder::Libx264, trimmed),
         concat(concat(head, concat(concat({"-ss", "1.501500", "-to", "2.869533"}, kInput), {"-map", "0:v", "-an"})),
                concat(x264_1080, {"-f", "matroska", "/o/Clip.MKV.part"}))},
        {"a picture that starts after its sound: the sound from the first picture on",
         export_args(VideoEncoder::Libx264, late),
         concat(concat(head, concat(concat({"-ss", "0.023000"}, kInput), {"-map", "0:v", "-an"})),
                concat(x264_1080, {"-f", "mp4", "/o/late.mp4"}))},
        {"into an open file: the output is the first passed file, the source the second",
         export_args(VideoEncoder::Libx264, into_file),
         concat(concat(head, {"-protocol_whitelist", "file", "-f", "mov", "-i", "/proc/self/fd/4", "-map", "0:v", "-an"}),
                concat(x264_1080, {"-f", "mp4", "/proc/self/fd/3"}))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    // The order of this list decides the descriptor numbers in the line: the first entry becomes 3
    // and the second 4. With an output file, 9 becomes descriptor 3 and pushes the source, 7, to
    // descriptor 4. List and line have to change together.
    EXPECT_EQ(export_files(same_size), std::vector<int>{7});
    EXPECT_EQ(export_files(into_file), (std::vector<int>{9, 7}));
}

TEST(ExportArgs, EachSoundTrackItsOwnChoice) {
    // Returns what stands between the sound mapping and `-shortest`, which is the choice of sound
    // encoders. Both markers have to be in the line, hence the fixed "copy": with "none" neither
    // would be found and the range would be invalid.
    auto audio_part = [](std::string output, std::vector<std::string> codecs) {
        auto s = settings(std::move(output), "copy");
        s.source_audio_codecs = std::move(codecs);
        const Args args = export_args(VideoEncoder::Libx264, s);
        const auto from = std::find(args.begin(), args.end(), "1:a?");
        const auto to = std::find(args.begin(), args.end(), "-shortest");
        return Args(from + 1, to);
    };
    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // When all tracks get the same treatment, one option without an index serves them. As soon as
    // one differs, every track is named by its index, copied ones included: AAC and FLAC into MP4
    // give `-c:a:0 copy` and `-c:a:1 aac` with its own bit rate. The encoder used for a track that
    // can't be kept depends on the container, AAC for MP4 and Opus for WebM.
    const Case cases[] = {
        {"unknown: copied", audio_part("/o/a.mp4", {}), {"-c:a", "copy"}},
        {"one the container holds", audio_part("/o/a.mp4", {"aac"}), {"-c:a", "copy"}},
        {"one it does not", audio_part("/o/a.mp4", {"pcm_s16le"}), {"-c:a", "aac", "-b:a", "192k"}},
        {"both held", audio_part("/o/a.mov", {"aac", "pcm_s16le"}), {"-c:a", "copy"}},
        {"the second not held", audio_part("/o/a.mp4", {"aac", "flac"}),
         {"-c:a:0", "copy", "-c:a:1", "aac", "-b:a:1", "192k"}},
        {"the first not held", audio_part("/o/a.mp4", {"pcm_s16le", "aac", "mp3"}),
         {"-c:a:0", "aac", "-b:a:0", "192k", "-c:a:1", "copy", "-c:a:2", "copy"}},
        {"WebM: Opus", audio_part("/o/a.webm", {"opus", "aac"}),
         {"-c:a:0", "copy", "-c:a:1", "libopus", "-b:a:1", "160k"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CheckOutputContainer, PairsThatCannotWorkAreRefused) {
    struct Case {
        const char* path;
        const char* codec;
        const char* error;  // "" when the pair works
    };
    // The .avi row speaks of an MP4 file because an unknown extension falls back to the mp4
    // container, as ContainerForPath shows. The path in the message keeps the case it was given,
    // though the extension is matched without regard to case.
    const Case cases[] = {
        {"/o/a.mp4", "h264", ""},
        {"/o/a.mp4.part", "h265", ""},
        {"/o/a.mov", "prores", ""},
        {"/o/a.mkv", "prores", ""},
        {"/o/a.webm", "h264", "/o/a.webm: a WebM file cannot hold H.264 video; choose an MP4, MOV or MKV file"},
        {"/o/A.WEBM", "h265", "/o/A.WEBM: a WebM file cannot hold HEVC video; choose an MP4, MOV or MKV file"},
        {"/o/a.webm", "prores", "/o/a.webm: a WebM file cannot hold ProRes video; choose a MOV or MKV file"},
        {"/o/a.mp4", "prores", "/o/a.mp4: an MP4 file cannot hold ProRes video; choose a MOV or MKV file"},
        {"/o/a.avi", "prores", "/o/a.avi: an MP4 file cannot hold ProRes video; choose a MOV or MKV file"},
    };
    for (const auto& c : cases) {
        const Status checked = check_output_container(c.path, c.codec);
        // Success is compared as an empty text, so one column can hold both outcomes.
        EXPECT_EQ(checked ? "" : checked.error().message, c.error) << c.path << " " << c.codec;
    }
}

// An empty matrix stands for an untagged source: primaries and range are then empty too. For a
// tagged one the primaries take the matrix's name, except that "bt2020nc" goes with "bt2020".
SourcePicture picture(std::string matrix, std::string transfer, std::uint64_t lines) {
    SourcePicture p;
    // Copied, not moved, because the lines below still read `matrix`.
    p.matrix = matrix;
    p.primaries = matrix.empty() ? "" : (matrix == "bt2020nc" ? "bt2020" : matrix);
    p.transfer = std::move(transfer);
    p.range = matrix.empty() ? "" : "tv";
    p.lines = lines;
    return p;
}

// Converts to RGB with the matrix stated. Without it the scaler would choose one for untagged
// frames by itself, and a wrong matrix shifts the colours.
const std::string kToRgb709 = "scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int,format=rgb24";
// Goes to linear light in floating point, since tone mapping works on light and not on coded
// values, then maps to the BT.709 range and encodes again. The result is limited-range BT.709, so
// kToRgb709 can follow it as it would for an ordinary BT.709 source.
const std::string kToneMap =
    "zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=limited:t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,"
    "tonemap=tonemap=mobius:desat=0,zscale=t=bt709:m=bt709:r=limited,format=yuv444p";
// Tags describe the stream and convert nothing, so in the export lines they come with a scale
// filter that writes the same matrix.
const Args kTags709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
                       "tv"};

TEST(DecoderArgs, SourcesThatNeedTheirOwnColour) {
    // Ends with `-vf`, so the next element must be the whole filter chain as one argument.
    const Args head = concat(concat({"-v", "error"}, kVideo), {"-vf"});
    const Args& tail = kFrames;
    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // Pixels 32/27 as wide as high. The decoder line is expected to ignore the shape, because
    // frames are handed on with their stored size and the export sets the shape again.
    SourcePicture anamorphic = picture("", "", 480);
    anamorphic.sar_num = 32;
    anamorphic.sar_den = 27;
    // Untagged sources are judged by their lines: 480 adds no conversion, 1080 is read as BT.709.
    // The conversion to RGB stands last, behind the caller's filters, so they work on the source's
    // own format. Tone mapping stands first, even before fps, so that the caller's filters see an
    // ordinary SDR picture.
    const Case cases[] = {
        {"untagged SD, anamorphic: today's line", decoder_args(kSource, span(0, std::nullopt), {}, anamorphic),
         concat(concat(head, {"fps=30/1"}), tail)},
        {"untagged HD: BT.709 after the caller's filters",
         decoder_args(kSource, span(0, std::nullopt), {"yadif"}, picture("", "", 1080)),
         concat(concat(head, {"fps=30/1,yadif," + kToRgb709}), tail)},
        {"tagged BT.709", decoder_args(kSource, span(0, std::nullopt), {}, picture("bt709", "bt709", 720)),
         concat(concat(head, {"fps=30/1," + kToRgb709}), tail)},
        {"tagged BT.601 SD",
         decoder_args(kSource, span(0, std::nullopt), {}, picture("smpte170m", "smpte170m", 480)),
         concat(concat(head,
                       {"fps=30/1,scale=in_color_matrix=smpte170m:in_range=tv:flags=accurate_rnd+full_chroma_int,format=rgb24"}),
                tail)},
        {"HDR: tone-mapped before the caller's filters",
         decoder_args(kSource, span(0, std::nullopt), kStab, picture("bt2020nc", "smpte2084", 2160)),
         concat(concat(head, {kToneMap + ",fps=30/1,deshake=rx=32:ry=32:edge=mirror,crop=1728:972:96:54,"
                                         "scale=1920:1080:flags=lanczos," +
                              kToRgb709}),
                tail)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ExportArgs, SourcesThatNeedTheirOwnColourAndShape) {
    const Args x264 = {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-profile:v", "high", "-g", "60",
                       "-pix_fmt", "yuv420p"};
    // Puts the parts that vary, frame size and `middle`, into an otherwise fixed line, so each row
    // below states just its filters and colour tags.
    auto line = [&](const EncoderSettings& s, const Args& middle) {
        const std::string size = std::to_string(s.frame_width) + "x" + std::to_string(s.frame_height);
        Args want = {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-r", "30000/1001",
                     "-i", "-", "-protocol_whitelist", "file", "-f", "mov", "-i", "/proc/self/fd/3", "-map", "0:v", "-an"};
        return concat(concat(concat(want, middle), x264), {"-f", "mp4", "/o/out.mp4"});
    };
    // The lines of the picture are those of the source, while the frame size is that of the frames
    // sent, which may be larger: 240 source lines with 480-line frames stand for a source enlarged
    // twice.
    auto with = [](SourcePicture p, std::uint64_t frame_w, std::uint64_t frame_h, std::uint64_t out_w,
                   std::uint64_t out_h) {
        EncoderSettings s = settings("/o/out.mp4", "none");
        s.picture = std::move(p);
        s.frame_width = frame_w;
        s.frame_height = frame_h;
        s.output_width = out_w;
        s.output_height = out_h;
        return s;
    };
    // 720x480 pixels at 32/27 show as 853.3x480, which is 16:9.
    SourcePicture dvd = picture("", "", 240);
    dvd.sar_num = 32;
    dvd.sar_den = 27;
    const auto sd_x2 = with(picture("", "", 240), 720, 480, 720, 480);
    const auto sd_to_hd = with(picture("", "", 360), 1280, 720, 1280, 720);
    const auto anamorphic = with(dvd, 720, 480, 720, 480);
    const auto anamorphic_resized = with(dvd, 720, 480, 1920, 1080);
    const auto hd709 = with(picture("bt709", "bt709", 720), 2560, 1440, 2560, 1440);
    const auto hd_untagged_resized = with(picture("", "", 720), 2560, 1440, 1920, 1080);
    const auto hdr = with(picture("bt2020nc", "smpte2084", 180), 640, 360, 640, 360);
    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // An untagged source read as BT.601 needs tags once the output reaches 720 lines, as players
    // commonly take untagged video of that size for BT.709; at 480 lines the plain line stays. The
    // pixel shape is recomputed on a resize so the display aspect holds: 32/27 * (720 * 1080) /
    // (480 * 1920) = 1, hence `setsar=1/1`. The HDR row names BT.709 and not BT.2020, because the
    // decoder has already tone-mapped those frames.
    const Case cases[] = {
        {"untagged square SD staying SD: today's line", export_args(VideoEncoder::Libx264, sd_x2), line(sd_x2, {})},
        {"untagged SD reaching 720 lines: BT.601 written and tagged", export_args(VideoEncoder::Libx264, sd_to_hd),
         line(sd_to_hd, {"-vf", "scale=out_color_matrix=smpte170m:out_range=tv", "-colorspace", "smpte170m",
                         "-color_range", "tv"})},
        {"anamorphic keeps its pixel shape", export_args(VideoEncoder::Libx264, anamorphic),
         line(anamorphic, {"-vf", "setsar=32/27"})},
        {"anamorphic resized to 16:9 keeps the display aspect",
         export_args(VideoEncoder::Libx264, anamorphic_resized),
         line(anamorphic_resized, {"-vf", "scale=1920:1080:flags=lanczos:out_color_matrix=smpte170m:out_range=tv,"
                                          "setsar=1/1",
                                   "-colorspace", "smpte170m", "-color_range", "tv"})},
        {"tagged BT.709", export_args(VideoEncoder::Libx264, hd709),
         line(hd709, concat({"-vf", "scale=out_color_matrix=bt709:out_range=tv"}, kTags709))},
        {"untagged HD resized: one scaler resizes and converts",
         export_args(VideoEncoder::Libx264, hd_untagged_resized),
         line(hd_untagged_resized,
              concat({"-vf", "scale=1920:1080:flags=lanczos:out_color_matrix=bt709:out_range=tv"}, kTags709))},
        {"HDR: written and tagged as SDR BT.709", export_args(VideoEncoder::Libx264, hdr),
         line(hdr, concat({"-vf", "scale=out_color_matrix=bt709:out_range=tv"}, kTags709))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ContainerForPath, ExtensionWithoutPart) {
    struct Case {
        const char* path;
        const char* container;
    };
    // One lower-case ".part" is taken off, then the extension is matched in any case. So
    // "clip.mov.PART" and "a.mov.part.part" still end in a part extension and fall back to mp4. A
    // dot in a folder name is no extension: "dir.mkv/mov" gives mp4 as well.
    const Case cases[] = {{"clip.mp4.part", "mp4"},  {"Clip.MKV.part", "matroska"}, {"clip.webm", "webm"},
                          {"clip.avi.part", "mp4"},  {"clip.mov.PART", "mp4"},      {"clip.MOV", "mov"},
                          {"noextension", "mp4"},    {"", "mp4"},                   {"dir.mkv/mov", "mp4"},
                          {"a.mov.part.part", "mp4"}};
    for (const auto& c : cases) EXPECT_EQ(container_for_path(c.path), c.container) << c.path;
}

TEST(ProxyArgs, GoldenLines) {
    using enum VideoEncoder;
    // The sound mapping takes the first track alone, and its question mark lets silent sources
    // through.
    const Args head = concat(concat({"-v", "error"}, kVideo), {"-map", "0:a:0?"});
    const Args tail = {"-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "160k",
                       "-movflags", "+faststart", "-y", "/c/p.part.mp4"};
    // The long side becomes 3840 and -2 lets ffmpeg derive the other one, keeping the aspect and
    // rounding to an even number, which yuv420p needs. 5120x2880 becomes 3840x2160.
    const Args wide = {"-vf", "scale=3840:-2:flags=area"};
    const Args tall = {"-vf", "scale=-2:3840:flags=area"};
    const Args x264 = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "21"};
    auto line = [&](const Args& middle) { return concat(concat(head, middle), tail); };
    auto proxy = [](std::uint64_t w, std::uint64_t h, VideoEncoder e) {
        return proxy_args(kSource, "/c/p.part.mp4", w, h, e);
    };
    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // The limit for scaling is not the size scaled to: 4096 wide stays as it is, 4097 goes down to
    // 3840. A 3000x2400 picture must not be scaled, since 3840 would enlarge it. Two encoders keep
    // the full size: mpeg4, and VideoToolbox, which changes from H.264 to HEVC for large pictures
    // instead.
    const Case cases[] = {
        {"5K libx264 scales", proxy(5120, 2880, Libx264), line(concat(wide, x264))},
        {"4096x2304 is not large", proxy(4096, 2304, Libx264), line(x264)},
        {"4097x2160 is large", proxy(4097, 2160, Libx264), line(concat(wide, x264))},
        {"portrait 2160x3840 is not enlarged", proxy(2160, 3840, Libx264), line(x264)},
        {"portrait 2880x5120 scales its height", proxy(2880, 5120, Libx264), line(concat(tall, x264))},
        {"3000x2400 is large but never enlarged", proxy(3000, 2400, Libx264), line(x264)},
        {"nvenc", proxy(5120, 2880, Nvenc), line(concat(wide, {"-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "24"}))},
        {"qsv", proxy(1920, 1080, Qsv), line({"-c:v", "h264_qsv", "-global_quality", "24"})},
        {"amf", proxy(7680, 4320, Amf),
         line(concat(wide, {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "24", "-qp_p", "24"}))},
        {"media foundation", proxy(1920, 1080, MediaFoundation), line({"-c:v", "h264_mf", "-b:v", "12000000"})},
        {"mpeg4 never scales", proxy(5120, 2880, Mpeg4), line({"-c:v", "mpeg4", "-qscale:v", "4"})},
        {"videotoolbox large: hevc, no scale", proxy(5120, 2880, VideoToolbox),
         line({"-c:v", "hevc_videotoolbox", "-q:v", "65"})},
        {"videotoolbox small", proxy(1920, 1080, VideoToolbox), line({"-c:v", "h264_videotoolbox", "-q:v", "65"})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

    // A picture 23 ms after its sound, on a file whose clock starts at 1.4 s: both start at 0 in the
    // proxy, the sound from the picture's first frame on.
    const FrameSpan late{0, std::nullopt, {25, 1}, 23000, 1400000};
    // The sound is cut on the file's own clock, kept by -copyts: 1.4 s + 0.023 s = 1.423. Setting
    // both streams back to their own first timestamp then makes them start together. On the
    // picture this comes before the scale filter, in the same chain.
    EXPECT_EQ(proxy_args(kSource, "/c/p.part.mp4", 5120, 2880, Libx264, {}, late),
              concat(concat(concat({"-v", "error", "-copyts"}, kVideo), {"-map", "0:a:0?", "-vf",
                                                                          "setpts=PTS-STARTPTS,scale=3840:-2:flags=area"}),
                     concat(x264, {"-pix_fmt", "yuv420p", "-af", "atrim=start=1.423000,asetpts=PTS-STARTPTS",
                                   "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "160k", "-movflags",
                                   "+faststart", "-y", "/c/p.part.mp4"})));
}

TEST(ProxyArgs, OnlyHdrSourcesChange) {
    using enum VideoEncoder;
    const Args head = concat(concat({"-v", "error"}, kVideo), {"-map", "0:a:0?"});
    // Without the `-pix_fmt` pair that the other proxy test keeps in its tail, because here the
    // colour tags have to fit in directly after it.
    const Args tail = {"-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", "-y",
                       "/c/p.part.mp4"};
    const Args x264 = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "21", "-pix_fmt", "yuv420p"};
    const SourcePicture hdr = picture("bt2020nc", "smpte2084", 2160);
    SourcePicture tagged_anamorphic = picture("bt709", "bt709", 1080);
    tagged_anamorphic.sar_num = 4;
    tagged_anamorphic.sar_den = 3;
    // Neither tags nor pixel shape may alter the line of an SDR source, so the call with a picture
    // must equal the call without one.
    EXPECT_EQ(proxy_args(kSource, "/c/p.part.mp4", 1440, 1080, Libx264, tagged_anamorphic),
              proxy_args(kSource, "/c/p.part.mp4", 1440, 1080, Libx264));
    EXPECT_EQ(proxy_args(kSource, "/c/p.part.mp4", 3840, 2160, Libx264, hdr),
              concat(concat(concat(head, {"-vf", kToneMap}), concat(x264, kTags709)), tail));
    // Tone mapping comes before scaling, in the one filter chain an output stream can have.
    EXPECT_EQ(proxy_args(kSource, "/c/p.part.mp4", 5120, 2880, Libx264, hdr),
              concat(concat(concat(head, {"-vf", kToneMap + ",scale=3840:-2:flags=area"}), concat(x264, kTags709)),
                     tail));
    // mpeg4 still skips the scaling at 5120x2880, but not the tone mapping or the tags.
    EXPECT_EQ(proxy_args(kSource, "/c/p.part.mp4", 5120, 2880, Mpeg4, hdr),
              concat(concat(concat(head, {"-vf", kToneMap, "-c:v", "mpeg4", "-qscale:v", "4", "-pix_fmt", "yuv420p"}),
                            kTags709),
                     tail));
}

TEST(StabilizationFilters, RadiusCropAndScale) {
    struct Case {
        const char* mode;
        std::uint32_t strength;
        bool jitter;
        std::uint64_t w, h;
        Args want;
    };
    // The radius moves in steps of 16: strength 33 gives 16, 34 gives 32, 67 gives 48. Jitter
    // raises it, from 16 to 32 at strength 0, and 64 is the ceiling, the largest radius deshake
    // takes. The largest 32-bit strength must end there too and not wrap around to a small one. A
    // mode other than "full" crops: 1001x555 loses 25 and 13 on each side, which leaves 951x529,
    // made even as 950x528.
    const Case cases[] = {
        {"autocrop", 50, false, 1920, 1080, kStab},
        {"full", 50, false, 1920, 1080, {"deshake=rx=32:ry=32:edge=mirror"}},
        {"anything", 0, false, 1001, 555,
         {"deshake=rx=16:ry=16:edge=mirror", "crop=950:528:25:13", "scale=1001:555:flags=lanczos"}},
        {"full", 0, true, 64, 48, {"deshake=rx=32:ry=32:edge=mirror"}},
        {"full", 33, false, 64, 48, {"deshake=rx=16:ry=16:edge=mirror"}},
        {"full", 34, false, 64, 48, {"deshake=rx=32:ry=32:edge=mirror"}},
        {"full", 67, false, 64, 48, {"deshake=rx=48:ry=48:edge=mirror"}},
        {"full", 99, true, 64, 48, {"deshake=rx=64:ry=64:edge=mirror"}},
        {"full", 100, false, 64, 48, {"deshake=rx=64:ry=64:edge=mirror"}},
        {"full", 1000, true, 64, 48, {"deshake=rx=64:ry=64:edge=mirror"}},
        {"full", 4294967295u, false, 64, 48, {"deshake=rx=64:ry=64:edge=mirror"}},
    };
    for (const auto& c : cases) {
        // Mode, strength and jitter are printed on a mismatch, since these rows carry no name.
        EXPECT_EQ(stabilization_filters(c.mode, c.strength, c.jitter, c.w, c.h), c.want)
            << c.mode << " " << c.strength << " " << c.jitter;
    }
}

}  // namespace
}  // namespace qrv::media

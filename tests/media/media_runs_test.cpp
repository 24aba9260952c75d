// Real ffmpeg on small generated clips: every kind of argument line is accepted by ffmpeg itself,
// and frames survive a decode -> encode round trip.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "hostile_paths.h"
#include "media/decoder.h"
#include "media/encoder.h"
#include "media/ffmpeg_args.h"
#include "media/stream_facts.h"
#include "media/tool_location.h"
#include "media/video_encoder.h"
#include "media/video_probe.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {
namespace fs = std::filesystem;

// "video,h264\naudio,aac\n": one line per stream.
std::string stream_list(const fs::path& file) {
    auto out = platform::run_and_capture({(test::bin_dir() / "ffprobe").string(), "-v", "error", "-show_entries",
                                          "stream=codec_type,codec_name", "-of", "csv=p=0", file.string()});
    if (!out || !out->status.success()) return "ffprobe failed";
    std::string text;
    // csv writes codec_name before codec_type; put the type first for readability.
    std::size_t pos = 0;
    while (pos < out->out.size()) {
        // A last line without a newline gives npos: substr stops at the end of the text and pos
        // moves there too, which ends the loop.
        const auto end = out->out.find('\n', pos);
        const std::string line = out->out.substr(pos, end - pos);
        const auto comma = line.find(',');
        text += line.substr(comma + 1) + "," + line.substr(0, comma) + "\n";
        pos = end == std::string::npos ? out->out.size() : end + 1;
    }
    return text;
}

// Source frames [first, end); none: all of them.
using Frames = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Decodes `source` (its frames `range`) through the reader thread and encodes every frame through
// the writer thread, both reading it as the container ffprobe finds.
Result<int> threaded_round_trip(const SourceFile& source, EncoderSettings settings, const Frames& range,
                                const std::vector<std::string>& filters, const EncoderTools& tools = {}) {
    // The probe comes first because the span, the container name and the decoder's input are all
    // taken from it.
    auto probe = run_ffprobe(source);
    if (!probe) return probe.error();
    // A range of {5, 15} stands for ten frames, 5 to 14; without one the span starts at frame 0
    // and no end is passed.
    const FrameSpan span = range ? frame_span(*probe, range->first, range->second) : frame_span(*probe, 0);
    settings.span = span;
    // The encoder gets the source as an open descriptor, not a name; the caller's SourceFile keeps
    // it open for the whole call.
    settings.source_file = source.fd();
    settings.source_format = probe->format_name;
    // Only a copy asks for the codecs of the sound tracks. If they cannot be read, the list is
    // empty and the run goes on.
    if (settings.audio == "copy") settings.source_audio_codecs = audio_codecs(source).value_or(std::vector<std::string>{});
    auto decoder = spawn_decoder(source, probe_input(*probe), settings.frame_width, settings.frame_height, span,
                                 filters);
    if (!decoder) return decoder.error();
    auto encoder = spawn_encoder(settings, tools);
    if (!encoder) return encoder.error();
    // Decoder and encoder are both spawned before either thread, so a failed spawn returns with no
    // thread started. From here on the threads own them.
    auto reading = start_decoder_thread(std::move(*decoder));
    auto writing = start_encoder_thread(std::move(*encoder));
    int frames = 0;
    // Each turn has three outcomes: an error ends the call, an empty optional is the end of the
    // video, and a frame is passed on and counted.
    for (;;) {
        auto frame = next_decoded_frame(reading);
        if (!frame) return frame.error();
        if (!*frame) break;
        // The frame is copied into a buffer asked for at its exact size, which is then moved to
        // the writer; the decoded frame stays on the reading side.
        auto buffer = take_encoder_buffer(writing, (*frame)->size());
        std::copy((*frame)->begin(), (*frame)->end(), buffer.begin());
        if (auto sent = send_encoder_frame(writing, std::move(buffer)); !sent) return sent.error();
        ++frames;
    }
    // A frame accepted by the writer may still fail in the encoder, so the count is returned only
    // once finish_encoder reports success.
    if (auto done = finish_encoder(std::move(writing)); !done) return done.error();
    return frames;
}

Result<int> threaded_round_trip(const fs::path& clip, const EncoderSettings& settings, const Frames& range,
                                const std::vector<std::string>& filters, const EncoderTools& tools = {}) {
    // The source opened here lives until the inner call returns, so the descriptor put in the
    // settings stays valid for the whole run.
    auto source = SourceFile::open(clip);
    if (!source) return source.error();
    return threaded_round_trip(*source, settings, range, filters, tools);
}

std::vector<std::string> concat_filters(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Baseline settings for the tests: the output has the size of the frames, so nothing is scaled
// unless a test changes one of them. The rate is 10/1 whatever clip is read.
EncoderSettings settings_for(const fs::path& out, std::uint64_t w, std::uint64_t h, std::string audio) {
    EncoderSettings s;
    s.output_path = out.string();
    s.frame_width = s.output_width = w;
    s.frame_height = s.output_height = h;
    s.frame_rate = "10/1";
    s.audio = std::move(audio);
    s.rate = Quality{70};
    return s;
}

TEST(MediaRuns, ThreadedRoundTripKeepsSizeAndFrameCount) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 10, .rate = "10"});
    test::TempDir dir;
    // The name ends in .part, yet the probe below must find a mov file, so the container cannot
    // follow from the last suffix alone.
    const auto out = dir / "out.mov.part";
    auto frames = threaded_round_trip(clip, settings_for(out, 64, 48, "copy"), std::nullopt, {});
    ASSERT_TRUE(frames) << frames.error().message;
    EXPECT_EQ(*frames, 10);
    auto probe = run_ffprobe(out);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->width, 64u);
    EXPECT_EQ(probe->height, 48u);
    EXPECT_EQ(probe->frames, 10u);
    EXPECT_EQ(probe->r_frame_rate, "10/1");
    EXPECT_NE(probe->format_name.find("mov"), std::string::npos);
    EXPECT_EQ(probe->codec_name, choose_video_encoder() == VideoEncoder::Mpeg4 ? "mpeg4" : "h264");
}

// As after a driver update or with the graphics card unplugged, ffmpeg cannot open h264_nvenc here
// (this machine has none): the export goes on with the encoder chosen instead, every frame in it.
TEST(MediaRuns, AnEncoderThatCannotOpenIsReplacedByTheChoice) {
    ASSERT_FALSE(probe_encoder("h264_nvenc")) << "this machine can encode with NVENC: no failure to open here";
    for (const int count : {10, 300}) {  // the end tells, or a write fails first
        SCOPED_TRACE(count);
        const auto clip = test::make_clip({.width = 64, .height = 48, .frames = count, .rate = "10"});
        test::TempDir dir;
        const auto out = dir / "out.mp4";
        // The tools name Nvenc in place of the machine's own choice, so the first encoder tried is
        // one that cannot open.
        auto frames = threaded_round_trip(clip, settings_for(out, 64, 48, "copy"), std::nullopt, {},
                                          {std::nullopt, VideoEncoder::Nvenc});
        ASSERT_TRUE(frames) << frames.error().message;
        EXPECT_EQ(*frames, count);
        auto probe = run_ffprobe(out);
        ASSERT_TRUE(probe) << probe.error().message;
        // Frames sent before the failure showed must be in the file too; a replacement that
        // started with the next frame would fall short of `count`.
        EXPECT_EQ(probe->frames, static_cast<std::uint64_t>(count));
        EXPECT_EQ(probe->codec_name, choose_video_encoder() == VideoEncoder::Mpeg4 ? "mpeg4" : "h264");
    }
}

// Runs decoder and encoder by turns on the test's own thread, without the reader and writer
// threads, and lets the encoder double the 64x48 frames to 128x96.
TEST(MediaRuns, SyncRoundTripScalesToTheOutputSize) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 10, .rate = "10"});
    test::TempDir dir;
    auto source = SourceFile::open(clip);
    ASSERT_TRUE(source);
    auto settings = settings_for(dir / "big.mp4", 64, 48, "none");
    settings.source_file = source->fd();
    settings.output_width = 128;
    settings.output_height = 96;
    // No probe is made before decoding: the input is left at its defaults and the span is written
    // by hand, all frames at 10 fps.
    auto decoder = spawn_decoder(*source, SourceInput{}, 64, 48, FrameSpan{0, std::nullopt, {10, 1}}, {});
    ASSERT_TRUE(decoder);
    auto encoder = spawn_encoder(settings);
    ASSERT_TRUE(encoder);
    int frames = 0;
    for (;;) {
        auto frame = decoder_next_frame(*decoder);
        ASSERT_TRUE(frame) << frame.error().message;
        if (!*frame) break;
        // A decoded frame is three bytes per pixel with no padding, 9216 bytes for 64x48.
        ASSERT_EQ((*frame)->size(), 64u * 48 * 3);
        ASSERT_TRUE(encoder_write_frame(*encoder, **frame));
        ++frames;
    }
    EXPECT_EQ(frames, 10);
    // The encoder must be waited for before the file is probed; until then it may still be
    // writing.
    auto done = wait_encoder(std::move(*encoder));
    ASSERT_TRUE(done) << done.error().message;
    auto probe = run_ffprobe(dir / "big.mp4");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 128u);
    EXPECT_EQ(probe->height, 96u);
    EXPECT_EQ(probe->frames, 10u);
    EXPECT_EQ(stream_list(dir / "big.mp4").find("audio"), std::string::npos);
}

TEST(MediaRuns, ExportWithAudioCopyAndTrim) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 30, .rate = "10", .audio = true});
    test::TempDir dir;
    auto settings = settings_for(dir / "cut.mp4.part", 64, 48, "copy");
    // The end is exclusive: frames 5 to 14 of the 30 are kept, which at 10 fps is 0.5 s up to 1.5
    // s.
    auto frames = threaded_round_trip(clip, settings, std::pair<std::uint64_t, std::uint64_t>{5, 15}, {});
    ASSERT_TRUE(frames) << frames.error().message;
    EXPECT_EQ(*frames, 10);
    EXPECT_EQ(stream_list(dir / "cut.mp4.part"), "video,h264\naudio,aac\n");
    auto probe = run_ffprobe(dir / "cut.mp4.part");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->frames, 10u);
}

TEST(MediaRuns, ExportWithDenoisedAudio) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 10, .rate = "10", .audio = true});
    test::TempDir dir;
    // Denoising needs the sound decoded and encoded again, so threaded_round_trip does not look up
    // the source's codecs; the result is aac in a Matroska file.
    auto frames = threaded_round_trip(clip, settings_for(dir / "clean.mkv", 64, 48, "denoise"),
                                      std::nullopt, {});
    ASSERT_TRUE(frames) << frames.error().message;
    EXPECT_EQ(stream_list(dir / "clean.mkv"), "video,h264\naudio,aac\n");
    auto probe = run_ffprobe(dir / "clean.mkv");
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->format_name.find("matroska"), std::string::npos);
}

TEST(MediaRuns, StabilizationDecodeKeepsTheFrameSize) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 10, .rate = "10"});
    auto source = SourceFile::open(clip);
    ASSERT_TRUE(source);
    // One opened source serves both decodes: the second must start at the beginning again although
    // the first has read to the end.
    for (const char* mode : {"autocrop", "full"}) {
        auto decoder = spawn_decoder(*source, SourceInput{0, "mov", ""}, 64, 48, FrameSpan{0, std::nullopt, {10, 1}},
                                     concat_filters({"hqdn3d"}, stabilization_filters(mode, 100, true, 64, 48)));
        ASSERT_TRUE(decoder);
        int frames = 0;
        for (;;) {
            auto frame = decoder_next_frame(*decoder);
            ASSERT_TRUE(frame) << mode << ": " << frame.error().message;
            if (!*frame) break;
            ++frames;
        }
        EXPECT_EQ(frames, 10) << mode;
    }
}

TEST(MediaRuns, ProxyIsPlayableAndNeverLarger) {
    struct Case {
        test::ClipSpec spec;
        std::uint64_t want_w, want_h;
    };
    // The small clip keeps its size. The tall one is scaled by 0.75 on both sides, 2880 to 2160
    // and 5120 to 3840, so its shape is kept.
    const Case cases[] = {
        {{.width = 64, .height = 48, .frames = 5, .rate = "10", .audio = true}, 64, 48},
        {{.width = 2880, .height = 5120, .frames = 2, .rate = "10"}, 2160, 3840},
    };
    for (const auto& c : cases) {
        const auto clip = test::make_clip(c.spec);
        test::TempDir dir;
        const auto out = dir / "proxy.part.mp4";
        auto command = tool_command("ffmpeg");
        ASSERT_TRUE(command);
        auto source = SourceFile::open(clip);
        ASSERT_TRUE(source);
        command->args = proxy_args(SourceInput{0, "mov", ""}, out.string(), c.spec.width, c.spec.height,
                                   choose_video_encoder());
        // The clip reaches ffmpeg as a descriptor handed to the child, not as a path in the
        // arguments, so `source` must be open when the child starts.
        platform::SpawnOptions options;
        options.files = {source->fd()};
        auto run = platform::run_and_capture(command->argv(), options);
        ASSERT_TRUE(run);
        ASSERT_TRUE(run->status.success()) << run->err;
        auto probe = run_ffprobe(out);
        ASSERT_TRUE(probe) << probe.error().message;
        EXPECT_EQ(probe->width, c.want_w);
        EXPECT_EQ(probe->height, c.want_h);
        EXPECT_EQ(probe->frames, static_cast<std::uint64_t>(c.spec.frames));
        if (choose_video_encoder() != VideoEncoder::Mpeg4) {
            EXPECT_TRUE(is_playable(*probe));
        }
        if (c.spec.audio) {
            EXPECT_NE(stream_list(out).find("audio,aac"), std::string::npos);
        }
    }
}

TEST(MediaRuns, ProbeSourceGivesTheVideoAndTheAudioCodec) {
    const auto with_audio = test::make_clip({.width = 64, .height = 48, .frames = 6, .audio = true});
    const auto silent = test::make_clip({.width = 80, .height = 48, .frames = 6});
    struct Case {
        fs::path clip;
        bool ask;
        std::uint64_t width;
        std::optional<std::vector<std::string>> audio;
    };
    // No value and an empty list are different answers: std::nullopt means the codecs were not
    // asked for, an empty list that they were and the clip has no sound.
    const Case cases[] = {{with_audio, true, 64, std::vector<std::string>{"aac"}},
                          {with_audio, false, 64, std::nullopt},
                          {silent, true, 80, std::vector<std::string>{}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.string() + (c.ask ? " asked" : ""));
        auto opened = SourceFile::open(c.clip);
        ASSERT_TRUE(opened);
        auto source = probe_source(*opened, c.ask);
        ASSERT_TRUE(source) << source.error().message;
        EXPECT_EQ(source->video.width, c.width);
        EXPECT_EQ(source->video.frames, 6u);
        EXPECT_EQ(source->audio_codecs, c.audio);
    }
    test::TempDir dir;
    // A text file can be opened as a source, so the failure comes only from the probe, and
    // probe_source must give the same message as run_ffprobe.
    test::write_text(dir / "notes.mp4", "not a video");
    auto notes = SourceFile::open(dir / "notes.mp4");
    ASSERT_TRUE(notes);
    auto failed = probe_source(*notes, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, run_ffprobe(*notes).error().message);
}

// Every run reads the file that was opened and checked, never its name: a FIFO put in its place
// afterwards, with something waiting in it, is never read and holds nobody up.
TEST(MediaRuns, EveryRunReadsTheOpenedFileWhateverItsNameBecomes) {
    test::TempDir dir;
    fs::copy_file(test::make_clip({.width = 64, .height = 48, .frames = 6, .rate = "10", .audio = true}),
                  dir / "in.mp4");
    // Opening must come before the rename: the descriptor keeps pointing to the video after its
    // name is gone.
    auto source = SourceFile::open(dir / "in.mp4");
    ASSERT_TRUE(source);
    test::HeldFifo fifo(dir / "swapped", 1000);
    // The rename replaces in.mp4 in one step, so from here on opening that name would reach the
    // FIFO with its 1000 bytes.
    fs::rename(dir / "swapped", dir / "in.mp4");

    auto probed = probe_source(*source, true);
    ASSERT_TRUE(probed) << probed.error().message;
    EXPECT_EQ(probed->video.width, 64u);
    EXPECT_EQ(probed->audio_codecs, std::vector<std::string>{"aac"});
    auto frames = threaded_round_trip(*source, settings_for(dir / "out.mp4", 64, 48, "copy"), std::nullopt, {});
    ASSERT_TRUE(frames) << frames.error().message;
    EXPECT_EQ(*frames, 6);
    EXPECT_EQ(stream_list(dir / "out.mp4"), "video,h264\naudio,aac\n");
    EXPECT_EQ(fifo.unread(), 1000u);
}

TEST(MediaRuns, OddFileNamesAreReadAsFiles) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 4, .rate = "10"});
    test::TempDir dir;
    const auto old_cwd = fs::current_path();
    // Only a relative name can start with a dash, so the test works inside the directory; an
    // absolute path would hide the case.
    fs::current_path(dir.path());
    fs::copy_file(clip, dir / "-y.mp4");
    // Passed bare, the input name would look like an ffmpeg option, and the output's "file:" would
    // be taken as a protocol, giving out.mp4.
    auto frames = threaded_round_trip(fs::path("-y.mp4"), settings_for("file:out.mp4", 64, 48, "copy"),
                                      std::nullopt, {});
    // The directory is restored before the first ASSERT that follows the change, as that may
    // return early, and before `dir` is destroyed.
    fs::current_path(old_cwd);
    ASSERT_TRUE(frames) << frames.error().message;
    EXPECT_EQ(*frames, 4);
    EXPECT_TRUE(fs::exists(dir / "file:out.mp4"));
}


// Two video tracks both flagged default, the smaller first (a dual camera): the probe's track is
// the one every run reads, not ffmpeg's pick of the largest.
TEST(MediaRuns, EveryRunReadsTheVideoTrackTheProbeChose) {
    struct Case {
        const char* name;
        fs::path clip;
        std::uint64_t index, width, height;
    };
    const Case cases[] = {
        {"both flagged default: the first", test::make_dual_camera_clip(), 0, 160, 90},
        {"only the second flagged default, as players show it", test::make_dual_camera_clip(true, "mov"), 1, 320,
         180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = SourceFile::open(c.clip);
        ASSERT_TRUE(source);
        auto probe = run_ffprobe(*source);
        ASSERT_TRUE(probe) << probe.error().message;
        EXPECT_EQ(probe->width, c.width);
        EXPECT_EQ(probe->height, c.height);
        EXPECT_EQ(probe->stream_index, std::optional<std::uint64_t>{c.index});
        test::TempDir dir;
        // The frame size must be that of the chosen track, because the decoder is asked for frames
        // of the size in these settings.
        auto frames =
            threaded_round_trip(*source, settings_for(dir / "out.mp4", c.width, c.height, "copy"), std::nullopt, {});
        ASSERT_TRUE(frames) << frames.error().message;
        EXPECT_EQ(*frames, 50);  // 2 s at 25 fps, not the other track cut into pieces of this size
        EXPECT_EQ(stream_list(dir / "out.mp4"), "video,h264\naudio,aac\n");
    }
}

// Each sound track gets its own choice: copied where the container holds its codec, else
// re-encoded; every one is kept.
TEST(MediaRuns, EverySoundTrackIsKept) {
    const fs::path mkv = test::make_two_sound_tracks_clip("mkv", "flac");
    const fs::path mov = test::make_two_sound_tracks_clip("mov", "pcm_s16le");
    struct Case {
        fs::path clip;
        std::string output;
        std::string audio;
        std::string streams;
    };
    // With copy the container decides track by track: pcm_s16le stays in .mov and flac in .mkv,
    // but both become aac in .mp4. Denoise gives aac for both tracks, and none leaves the video
    // alone.
    const Case cases[] = {
        {mkv, "out.mp4", "copy", "video,h264\naudio,aac\naudio,aac\n"},
        {mov, "out.mp4", "copy", "video,h264\naudio,aac\naudio,aac\n"},
        {mov, "out.mov", "copy", "video,h264\naudio,aac\naudio,pcm_s16le\n"},
        {mkv, "out.mkv", "copy", "video,h264\naudio,aac\naudio,flac\n"},
        {mov, "out.mp4", "denoise", "video,h264\naudio,aac\naudio,aac\n"},
        {mkv, "out.mp4", "none", "video,h264\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.filename().string() + " -> " + c.output + " " + c.audio);
        test::TempDir dir;
        auto frames = threaded_round_trip(c.clip, settings_for(dir / c.output, 64, 48, c.audio), std::nullopt, {});
        ASSERT_TRUE(frames) << frames.error().message;
        EXPECT_EQ(*frames, 10);
        std::string want = c.streams;
        // "video," is six characters long, so the four from index 6 are "h264"; where the
        // machine's choice is mpeg4 they are swapped for it.
        if (choose_video_encoder() == VideoEncoder::Mpeg4) want.replace(6, 4, "mpeg4");
        EXPECT_EQ(stream_list(dir / c.output), want);
    }
}

// The frames an export checks for are what the file holds: every container it writes, and a file
// cut short or whose index points past its end holds fewer than it was sent.
TEST(MediaRuns, EncodedFramesAreTheOnesTheFileHolds) {
    // Builds a clip from a test picture and a tone. The case's arguments come after both inputs,
    // so they act on the output; -frames:v ends the video at the wanted count, while the tone
    // lasts half a second.
    const auto clip = [](const std::string& name, int frames, std::vector<std::string> args) {
        std::vector<std::string> all{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24", "-f", "lavfi",
                                     "-i", "sine=duration=0.5", "-frames:v", std::to_string(frames)};
        all.insert(all.end(), args.begin(), args.end());
        return test::make_media(name, all);
    };
    struct Case {
        fs::path file;
        std::uint64_t frames;
    };
    // These vary how frames are stored: B-frames out of display order, a single frame, and a
    // fragmented file whose moov lists no frames because the fragments describe their own. Sound
    // packets must not be counted as frames.
    const Case cases[] = {
        {clip("b-frames.mp4", 30, {"-c:v", "libx264", "-bf", "3", "-c:a", "aac"}), 30},
        {clip("mpeg4.mov", 7, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}), 7},
        {clip("one.mkv", 1, {"-c:v", "libx264", "-c:a", "flac"}), 1},
        {clip("fragments.mp4", 5, {"-c:v", "libx264", "-an", "-movflags", "frag_keyframe+empty_moov"}), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_TRUE(check_encoded_frames(c.file, c.frames));
        // Asking for one frame too many must fail and give both numbers, for instance 30 of 31 for
        // the first case.
        const auto more = check_encoded_frames(c.file, c.frames + 1);
        ASSERT_FALSE(more);
        EXPECT_EQ(more.error().message, "the encoded file holds " + std::to_string(c.frames) + " of " +
                                            std::to_string(c.frames + 1) + " frames");
    }

    test::TempDir dir;
    // The index at the front, the pictures cut off.
    const fs::path front = dir / "front.mp4";
    // With +faststart the index precedes the picture data, so cutting off the last third leaves an
    // index that still promises 48 frames. The cut is made on a copy, not on the clip from
    // make_media.
    fs::copy_file(clip("front.mp4", 48, {"-c:v", "libx264", "-an", "-movflags", "+faststart"}), front);
    fs::resize_file(front, fs::file_size(front) * 2 / 3);
    // An index whose every chunk lies past the end of the file.
    const fs::path outside = dir / "outside.mp4";
    // Without sound there is just one track, so the stco found below belongs to the video.
    fs::copy_file(clip("plain.mp4", 10, {"-c:v", "libx264", "-an"}), outside);
    std::string bytes = test::read_text(outside);
    // The search starts at moov because the picture data before it could hold the same four bytes
    // by chance. If moov is missing, the inner npos makes the outer search fail too, so one check
    // covers both.
    const std::size_t stco = bytes.find("stco", bytes.find("moov"));
    ASSERT_NE(stco, std::string::npos);
    // After the four letters come four bytes of version and flags, then the big-endian chunk count
    // at +8 and the 32-bit offsets from +12. The std::uint8_t casts keep a byte of 0x80 or more
    // from being widened as a negative number.
    const auto chunks = (std::uint32_t(std::uint8_t(bytes[stco + 8])) << 24) |
                        (std::uint32_t(std::uint8_t(bytes[stco + 9])) << 16) |
                        (std::uint32_t(std::uint8_t(bytes[stco + 10])) << 8) | std::uint8_t(bytes[stco + 11]);
    // With no chunks nothing would be overwritten and the file would stay whole.
    ASSERT_GT(chunks, 0u);
    // Replacing the top byte makes each offset at least 0x7f000000, over two billion, far past the
    // end of this small file. No byte is added, so the rest of the index stays in place.
    for (std::uint32_t i = 0; i < chunks; ++i) bytes[stco + 12 + 4 * i] = '\x7f';
    test::write_text(outside, bytes);
    // Only the start of the message is compared, since how many frames survive the cut depends on
    // how large the encoder made them.
    for (const auto& [file, sent] : {std::pair{front, 48}, std::pair{outside, 10}}) {
        SCOPED_TRACE(file.filename().string());
        const auto held = check_encoded_frames(file, sent);
        ASSERT_FALSE(held);
        EXPECT_NE(held.error().message.find("the encoded file holds "), std::string::npos) << held.error().message;
    }
}

}  // namespace
}  // namespace qrv::media

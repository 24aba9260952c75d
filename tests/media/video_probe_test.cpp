#include "media/video_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_tool.h"
#include "fixtures.h"
#include "hostile_paths.h"
#include "picture_checks.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::media {
namespace {
namespace fs = std::filesystem;

const std::string kStream = "width=1920\nheight=1080\nr_frame_rate=30000/1001\n";

// ffprobe's answer with sections: the streams (each "key=value" lines) and the file's own entries.
std::string answer(const std::vector<std::string>& streams, const std::string& format = "") {
    std::string text;
    for (const auto& stream : streams) text += "[STREAM]\n" + stream + "[/STREAM]\n";
    return text + "[FORMAT]\n" + format + "[/FORMAT]\n";
}

TEST(ParseFfprobeOutput, ReadsFramesAndDurations) {
    const std::string vfr = "width=1920\nheight=1080\nr_frame_rate=30/1\navg_frame_rate=1800/89\n";
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t frames;
        double duration;
        bool needs_count = false;
        bool seekable = true;
    };
    const Case cases[] = {
        {"nb_frames N/A: derived from the stream's duration", answer({kStream + "nb_frames=N/A\nduration=10.0\n"}), 300,
         10.0},
        {"plus sign", answer({kStream + "nb_frames=+120\nduration=4.0\n"}), 120, 4.0},
        {"minus sign counts as absent", answer({kStream + "nb_frames=-1\nduration=2.0\n"}), 60, 2.0},
        {"the stream's duration wins", answer({kStream + "duration=1.0\n"}, "duration=12.5\n"), 30, 1.0},
        {"later nb_frames replaces", answer({kStream + "nb_frames=5\nnb_frames=N/A\nduration=1.0\n"}), 30, 1.0},
        {"CRLF and spaces", "[STREAM]\r\n  width=1920 \r\nheight=1080\r\n\tr_frame_rate=30000/1001\r\nnb_frames=7\r\n",
         7, 0.0},
        {"value keeps its =", answer({kStream + "profile=a=b\nnb_frames=1\n"}), 1, 0.0},
        // Matroska: no count, and the file's length may hold sound beyond the picture.
        {"only the file's length: counted by reading", answer({kStream + "duration=N/A\n"}, "duration=12.5\n"), 0,
         12.5, true},
        // A raw stream or an animated PNG: no length, no time stamps to seek by.
        {"nothing at all: counted by reading, no seeking", answer({kStream}, "duration=N/A\n"), 0, 0.0, true, false},
        // A variable rate: the decoder gives the stream's length at the rate, not its packets.
        {"variable rate: the length at the rate", answer({vfr + "nb_frames=60\nduration=2.966667\n"}), 89, 2.966667},
        {"variable rate, the file's length from the stream's start",
         answer({vfr + "start_time=1.000000\n"}, "start_time=0.000000\nduration=4.0\n"), 90, 4.0},
        {"an average a hair off the rate is constant",
         answer({kStream + "avg_frame_rate=2997/100\nnb_frames=200\nduration=6.673333\n"}), 200, 6.673333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = parse_ffprobe_output(c.text);
        ASSERT_TRUE(probe) << probe.error().message;
        EXPECT_EQ(probe->width, 1920u);
        EXPECT_EQ(probe->height, 1080u);
        EXPECT_EQ(probe->frames, c.frames);
        EXPECT_DOUBLE_EQ(probe->duration, c.duration);
        EXPECT_EQ(probe->needs_count, c.needs_count);
        EXPECT_EQ(probe->seekable, c.seekable);
    }
}

TEST(ParseFfprobeOutput, ThePictureAPlayerShowsAndWhereItStarts) {
    const auto stream = [](int index, const char* flag) {
        return "index=" + std::to_string(index) + "\nwidth=" + std::to_string(100 + index) +
               "\nheight=90\nr_frame_rate=25/1\nnb_frames=50\nDISPOSITION:default=" + flag + "\n";
    };
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t index;
    };
    const Case cases[] = {
        {"the second camera flagged default", answer({stream(0, "0"), stream(1, "1")}), 1},
        {"none flagged: the first", answer({stream(0, "0"), stream(1, "0")}), 0},
        {"all flagged: the first", answer({stream(0, "1"), stream(1, "1")}), 0},
        {"one alone", answer({stream(3, "0")}), 3},
        // MPEG-TS lists a program's streams again, without their flags.
        {"a program's list is not the streams",
         "[PROGRAM]\n[STREAM]\n" + stream(0, "") + "[/STREAM]\n[/PROGRAM]\n" + answer({stream(0, "0"), stream(2, "1")}),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = parse_ffprobe_output(c.text);
        ASSERT_TRUE(probe) << probe.error().message;
        EXPECT_EQ(probe->stream_index, std::optional<std::uint64_t>{c.index});
        EXPECT_EQ(probe->width, 100 + c.index);
    }

    // Matroska as ffmpeg writes it: the picture starts 23 ms after the sound, whose start is the file's.
    auto late = parse_ffprobe_output(answer({kStream + "start_time=0.023000\nnb_frames=75\n"},
                                            "start_time=0.000000\nduration=3.048000\n"));
    ASSERT_TRUE(late);
    EXPECT_DOUBLE_EQ(late->start_secs, 0.023);
    // MPEG-TS: everything starts at 1.4 s; the picture at the file's start.
    auto transport = parse_ffprobe_output(answer({kStream + "start_time=1.400000\nnb_frames=75\n"},
                                                 "start_time=1.400000\nduration=3.0\n"));
    ASSERT_TRUE(transport);
    EXPECT_DOUBLE_EQ(transport->start_secs, 0.0);
    // A rotation in the stream's side data.
    auto turned = parse_ffprobe_output(answer({kStream + "nb_frames=1\n[SIDE_DATA]\nrotation=-90\n[/SIDE_DATA]\n"}));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->rotation, 270u);
    EXPECT_EQ(turned->width, 1080u);
}

TEST(ParseFfprobeOutput, KeepsTexts) {
    auto probe = parse_ffprobe_output(kStream +
                                      "codec_name=h264\nprofile=High\npix_fmt=yuv420p\nformat_name=mov,mp4,m4a\n"
                                      "unknown=1\nnot a pair\n");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec_name, "h264");
    EXPECT_EQ(probe->profile, "High");
    EXPECT_EQ(probe->pix_fmt, "yuv420p");
    EXPECT_EQ(probe->format_name, "mov,mp4,m4a");
    EXPECT_EQ(probe->stream_index, std::nullopt);  // not said: children take the first video stream
    auto chosen = parse_ffprobe_output("index=2\n" + kStream);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->stream_index, std::optional<std::uint64_t>{2});
    EXPECT_EQ(probe_input(*chosen).video_stream, std::optional<std::uint64_t>{2});
}

TEST(ParseFfprobeOutput, RotationPixelShapeAndColour) {
    const std::string stored = "width=320\nheight=180\nr_frame_rate=30/1\n";
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t width, height;
        std::uint32_t rotation;
        std::uint64_t sar_num, sar_den;
    };
    const Case cases[] = {
        {"none", stored, 320, 180, 0, 1, 1},
        {"90: upright size", stored + "rotation=90\n", 180, 320, 90, 1, 1},
        {"-90 is 270", stored + "rotation=-90\n", 180, 320, 270, 1, 1},
        {"180 keeps the size", stored + "rotation=-180\n", 320, 180, 180, 1, 1},
        {"270", stored + "rotation=270\n", 180, 320, 270, 1, 1},
        {"nearest quarter turn", stored + "rotation=89.6\n", 180, 320, 90, 1, 1},
        {"unreadable rotation", stored + "rotation=N/A\n", 320, 180, 0, 1, 1},
        {"anamorphic, reduced", stored + "sample_aspect_ratio=64:54\n", 320, 180, 0, 32, 27},
        {"sideways anamorphic pixels turn too", stored + "sample_aspect_ratio=32:27\nrotation=90\n", 180, 320, 90,
         27, 32},
        {"0:1 is square", stored + "sample_aspect_ratio=0:1\n", 320, 180, 0, 1, 1},
        {"N/A is square", stored + "sample_aspect_ratio=N/A\n", 320, 180, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = parse_ffprobe_output(c.text);
        ASSERT_TRUE(probe) << probe.error().message;
        EXPECT_EQ(probe->width, c.width);
        EXPECT_EQ(probe->height, c.height);
        EXPECT_EQ(probe->rotation, c.rotation);
        EXPECT_EQ(probe->picture.sar_num, c.sar_num);
        EXPECT_EQ(probe->picture.sar_den, c.sar_den);
        EXPECT_EQ(probe->picture.lines, 180u);  // as stored
    }

    auto tagged = parse_ffprobe_output(stored +
                                       "color_range=tv\ncolor_space=bt709\ncolor_transfer=smpte2084\n"
                                       "color_primaries=bt2020\n");
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->picture.matrix, "bt709");
    EXPECT_EQ(tagged->picture.primaries, "bt2020");
    EXPECT_EQ(tagged->picture.transfer, "smpte2084");
    EXPECT_EQ(tagged->picture.range, "tv");
    auto unknown = parse_ffprobe_output(stored +
                                        "color_range=unknown\ncolor_space=unknown\ncolor_transfer=reserved\n"
                                        "color_primaries=bt709,x\n");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->picture.matrix, "");
    EXPECT_EQ(unknown->picture.primaries, "");
    EXPECT_EQ(unknown->picture.transfer, "");
    EXPECT_EQ(unknown->picture.range, "");
}

TEST(ParseFfprobeOutput, FailsWithoutUsableSizeOrRate) {
    const std::string cases[] = {
        "width=1920\nheight=1080\n",                                  // no rate line
        "width=1920\nwidth=N/A\nheight=1080\nr_frame_rate=30/1\n",    // a later width that does not read
        "height=1080\nr_frame_rate=30/1\n",                           // no width
        "width=0\nheight=1080\nr_frame_rate=30/1\n",                  // nothing to decode
        "width=1920\nheight=0\nr_frame_rate=30/1\n",
    };
    for (const auto& text : cases) {
        auto probe = parse_ffprobe_output(text);
        ASSERT_FALSE(probe) << text;
        EXPECT_EQ(probe.error().message, "ffprobe unexpected output: " + text);
    }
}

TEST(ParseFfprobeOutput, NoVideoStreamIsSaidSo) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"nothing at all", ""},
        {"audio only: the format alone", "duration=1.000000\nformat_name=mp3\n"},
        {"a text file drawn as ANSI art", "codec_name=ansi\n" + kStream + "format_name=tty\n"},
        {"binary text art", "codec_name=bintext\n" + kStream + "format_name=bin\n"},
        {"XBin", "codec_name=xbin\n" + kStream},
        {"iCE draw", "codec_name=idf\n" + kStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = parse_ffprobe_output(c.text, "/v/in.mp4");
        ASSERT_FALSE(probe);
        EXPECT_EQ(probe.error().message, "/v/in.mp4 has no video stream");
    }
    EXPECT_EQ(parse_ffprobe_output("format_name=wav\n").error().message, "the file has no video stream");
    EXPECT_TRUE(parse_ffprobe_output("codec_name=h264\n" + kStream));
}

TEST(FramesFromDuration, RoundsAndSaturates) {
    struct Case {
        const char* rate;
        double seconds;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {"30000/1001", 10.0, 300}, {"0/0", 10.0, 0},     {"30", 10.0, 0},        {"abc/1", 2.0, 60},
        {"25/abc", 2.0, 50},       {"25/1", 0.02, 1},    {"25/1", -3.0, 0},      {"1e300/1e-300", 1.0, UINT64_MAX},
        {"25/1", 0.019, 0},        {"24/1", 1.5, 36},
    };
    for (const auto& c : cases) EXPECT_EQ(frames_from_duration(c.rate, c.seconds), c.frames) << c.rate << " " << c.seconds;
}

TEST(IsPlayable, NeedsMp4OrMovWithEightBitH264) {
    struct Case {
        const char* format;
        const char* codec;
        const char* pix_fmt;
        const char* platform;
        bool playable;
    };
    const Case cases[] = {
        {"mov,mp4,m4a,3gp,3g2,mj2", "h264", "yuv420p", "windows", true},
        {"mov", "h264", "yuvj420p", "windows", true},
        {"mov,mp4", "h264", "yuv420p10le", "windows", false},
        {"mov,mp4", "hevc", "yuv420p", "windows", false},
        {"matroska,webm", "h264", "yuv420p", "windows", false},
        {"mp4x", "h264", "yuv420p", "windows", false},
        {"mov,mp4", "hevc", "yuv420p10le", "macos", true},
        {"mov,mp4", "vp9", "yuv420p", "macos", false},
    };
    for (const auto& c : cases) {
        VideoProbe probe;
        probe.format_name = c.format;
        probe.codec_name = c.codec;
        probe.pix_fmt = c.pix_fmt;
        EXPECT_EQ(is_playable(probe, c.platform), c.playable) << c.format << " " << c.codec << " " << c.pix_fmt;
    }
}

TEST(RunFfprobe, ProbesARealClip) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 12, .rate = "24"});
    auto probe = run_ffprobe(clip);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->width, 64u);
    EXPECT_EQ(probe->height, 48u);
    EXPECT_EQ(probe->r_frame_rate, "24/1");
    EXPECT_EQ(probe->frames, 12u);
    EXPECT_NEAR(probe->duration, 0.5, 1e-6);
    EXPECT_EQ(probe->codec_name, "h264");
    EXPECT_EQ(probe->pix_fmt, "yuv420p");
    EXPECT_TRUE(is_playable(*probe));
}

TEST(RunFfprobe, ReportsTheUprightSizeAndColourOfRealClips) {
    for (const auto& c : test::picture_cases()) {
        SCOPED_TRACE(c.name);
        auto probe = run_ffprobe(test::make_clip(c.clip));
        ASSERT_TRUE(probe) << probe.error().message;
        EXPECT_EQ(probe->width, c.width);
        EXPECT_EQ(probe->height, c.height);
        EXPECT_EQ(probe->rotation % 180 == 90, c.width < c.height);
        EXPECT_EQ(std::to_string(probe->picture.sar_num) + ":" + std::to_string(probe->picture.sar_den), c.sar);
        EXPECT_EQ(is_hdr(probe->picture), c.hdr);
    }
}

TEST(RunFfprobe, ReadsOddNamesAsFiles) {
    const auto clip = test::make_clip({.width = 64, .height = 48, .frames = 3});
    test::TempDir dir;
    const auto old_cwd = fs::current_path();
    fs::current_path(dir.path());
    for (const char* name : {"-i.mp4", "http:clip.mp4", "concat:a.mp4"}) {
        fs::copy_file(clip, dir / name);
        auto probe = run_ffprobe(name);
        EXPECT_TRUE(probe) << name << ": " << (probe ? "" : probe.error().message);
    }
    fs::current_path(old_cwd);
}

// A stand-in ffprobe: lists two containers when asked, else runs `body`.
std::string fake_ffprobe(const std::string& body) {
    return "case \" $* \" in *\" -demuxers \"*) printf 'File formats:\\n D. = Demuxing\\n --\\n D  mov,mp4 QuickTime\\n "
           "D  hls Apple HTTP Live Streaming\\n'; exit 0;; esac\n" + body;
}

TEST(RunFfprobe, ReportsFailures) {
    test::FakeTools tools;
    const std::string source = (tools / "in.mp4").string();
    struct Case {
        const char* name;
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        // The tool's own words go to the log; the user reads what is wrong with the file.
        {"exit 1", "echo 'in.mp4: Invalid data found' >&2; exit 1", source + " is not a video we can read"},
        {"an index that never arrived",
         "echo '[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55fe] moov atom not found' >&2; echo '/proc/self/fd/3: Invalid data' >&2; "
         "exit 1",
         source + " is cut short (the file was not written or copied to its end)"},
        {"a container left out", "echo \"[hls @ 0x5f] Format not on whitelist 'mov,mp4'\" >&2; exit 1",
         source + " is a playlist or list of other files (hls), not a video file"},
        {"killed", "echo partial >&2; kill -9 $$", source + " is not a video we can read"},
        {"garbage", "echo 'width=64'; exit 0", source + " is not a video we can read"},
        {"not utf-8", "printf 'width=\\377\\n'; exit 0", "ffprobe output is not valid UTF-8"},
        {"stdin is /dev/null, the source the opened file, only listed containers",
         "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 7\n"
         "[ \"$(readlink /proc/$$/fd/3)\" = \"$(dirname \"$0\")/in.mp4\" ] || exit 8\n"
         "case \" $* \" in *\" -protocol_whitelist file -format_whitelist mov,mp4 -i /proc/self/fd/3 \") ;; *) exit 9;; esac\n"
         "printf 'width=2\\nheight=2\\nr_frame_rate=1/1\\nnb_frames=1\\n'",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.write("ffprobe", fake_ffprobe(c.script));
        auto probe = run_ffprobe(tools.source(), tools.dir());
        if (c.message.empty()) {
            EXPECT_TRUE(probe) << probe.error().message;
        } else {
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error().message, c.message);
        }
    }
}

// The containers a source may be: all the tool reads, less those that read other files or wait.
TEST(ReadableFormats, AllTheToolReadsButPlaylistsAndLists) {
    test::FakeTools tools;
    tools.write("ffprobe", "printf 'File formats:\\n D. = Demuxing supported\\n .E = Muxing supported\\n --\\n"
                           " D  concat          Virtual concatenation script\\n"
                           " D  dash            Dynamic Adaptive Streaming over HTTP\\n"
                           " DE matroska,webm   Matroska / WebM\\n"
                           " D  hls             Apple HTTP Live Streaming\\n"
                           "  E ipod            iPod H.264 MP4\\n"
                           " D  imf             IMF (Interoperable Master Format)\\n"
                           " D  mov,mp4,m4a,3gp,3g2,mj2 QuickTime / MOV\\n"
                           " D  sdp             SDP\\n'");
    auto formats = readable_formats(*tool_command("ffprobe", tools.dir()));
    ASSERT_TRUE(formats) << formats.error().message;
    EXPECT_EQ(*formats, "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2");

    // The real tools read what the sources here are.
    auto real = readable_formats(*tool_command("ffprobe", test::bin_dir()));
    ASSERT_TRUE(real) << real.error().message;
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "mpegts", "gif", "h264"}) {
        EXPECT_NE(("," + *real + ",").find("," + std::string(name) + ","), std::string::npos) << name;
    }
    for (const char* name : {"hls", "concat", "dash", "sdp"}) {
        EXPECT_EQ(("," + *real + ",").find("," + std::string(name) + ","), std::string::npos) << name;
    }

    test::FakeTools failing;
    failing.write("ffprobe", "echo 'no such option' >&2; exit 1");
    auto failed = readable_formats(*tool_command("ffprobe", failing.dir()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "ffprobe failed: no such option\n");
}

// What ffprobe would wait on for good, read other files for, or read as a picture although it is
// none: refused, each with its reason, and the call returns.
// A raw stream has no count of its own: it is read to count it, once for the file as it stands,
// again once the file is another.
TEST(RunFfprobe, AStreamCountedByReadingIsReadOncePerFileState) {
    test::FakeTools tools;
    const fs::path calls = tools / "calls.log";
    tools.write("ffprobe", "echo \"$*\" >> '" + calls.string() + "'\nexec '" +
                               (test::bin_dir() / "ffprobe").string() + "' \"$@\"");
    const fs::path raw = tools / "raw.h264";
    auto write_raw = [&](int frames) {
        const fs::path next = tools / "next.h264";  // renamed over: a new file, never one rewritten in place
        ASSERT_TRUE(platform::run_and_capture({(test::bin_dir() / "ffmpeg").string(), "-v", "error", "-y", "-f",
                                               "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v",
                                               std::to_string(frames), "-c:v", "libx264", next.string()}));
        fs::rename(next, raw);
    };
    auto counts = [&] {
        const std::string log = test::read_text(calls);
        std::size_t n = 0;
        for (auto at = log.find("-count_packets"); at != std::string::npos; at = log.find("-count_packets", at + 1)) ++n;
        return n;
    };
    auto frames = [&]() -> std::uint64_t {
        auto source = SourceFile::open(raw);
        auto probed = source ? run_ffprobe(*source, tools.dir()) : Result<VideoProbe>(source.error());
        EXPECT_TRUE(probed) << probed.error().message;
        return probed ? probed->frames : 0;
    };
    write_raw(25);
    for (int probe = 0; probe < 3; ++probe) EXPECT_EQ(frames(), 25u);
    EXPECT_EQ(counts(), 1u);
    write_raw(30);
    EXPECT_EQ(frames(), 30u);
    EXPECT_EQ(counts(), 2u);
}

TEST(RunFfprobe, RefusesWhatIsNotAVideoFile) {
    test::TempDir dir;
    const fs::path fifo = dir / "fifo.mp4";  // nobody ever writes to it
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mp4");
    fs::create_symlink(fifo, dir / "link-to-fifo.mp4");
    test::write_text(dir / "notes.asc", test::plain_text());
    test::write_text(dir / "art.xb", test::text_art());
    const fs::path silent = dir / "tone.m4a";
    const fs::path covered = dir / "tone.mp3";
    const std::string ffmpeg = (test::bin_dir() / "ffmpeg").string();
    ASSERT_TRUE(platform::run_and_capture({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a",
                                           "aac", silent.string()}));
    ASSERT_TRUE(platform::run_and_capture({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-f",
                                           "lavfi", "-i", "color=c=red:s=32x32:d=0.04", "-map", "0:a", "-map", "1:v",
                                           "-c:v", "mjpeg", "-disposition:v", "attached_pic", covered.string()}));
    // A live playlist waits for segments that never come; lists read the files they name.
    test::write_text(dir / "live.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                       "#EXTINF:2.0,\nsegment0.ts\n");
    fs::copy_file(test::make_clip({.width = 64, .height = 48, .frames = 3}), dir / "inner.mp4");
    test::write_text(dir / "list.mp4", "ffconcat version 1.0\nfile 'inner.mp4'\n");
    test::write_text(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ninner.mp4\n#EXT-X-ENDLIST\n");
    test::write_text(dir / "streams.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=x\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                          "m=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
    struct Case {
        fs::path path;
        std::string message;
    };
    auto listing = [&](const char* name, const char* kind) {
        return (dir / name).string() + " is a playlist or list of other files (" + kind + "), not a video file";
    };
    const Case cases[] = {
        {fifo, fifo.string() + ": not a regular file"},
        {dir / "link-to-fifo.mp4", (dir / "link-to-fifo.mp4").string() + ": not a regular file"},
        {dir / "folder.mp4", (dir / "folder.mp4").string() + ": not a regular file"},
        {"/dev/null", "/dev/null: not a regular file"},
        // Read as what it holds, whatever its name says; the message names the file.
        {dir / "notes.asc", (dir / "notes.asc").string() + " is not a video we can read"},
        {dir / "art.xb", (dir / "art.xb").string() + " has no video stream"},
        {silent, silent.string() + " has no video stream"},
        {covered, covered.string() + " has no video stream"},  // its cover picture is no video
        {dir / "live.mp4", listing("live.mp4", "hls")},
        {dir / "list.mp4", listing("list.mp4", "concat")},
        {dir / "list.m3u8", listing("list.m3u8", "hls")},
        {dir / "streams.sdp", listing("streams.sdp", "sdp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto probe = run_ffprobe(c.path);
        ASSERT_FALSE(probe);
        EXPECT_EQ(probe.error().message, c.message);
    }
}

TEST(RunFfprobe, MissingToolAndUnreadableFile) {
    test::TempDir empty;
    test::FakeTools tools;
    auto missing = run_ffprobe(tools.source(), empty.path());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("ffprobe is missing from the app"), std::string::npos);

    test::TempDir dir;
    test::write_text(dir / "notes.mp4", "not a video");
    auto bad = run_ffprobe(dir / "notes.mp4");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, (dir / "notes.mp4").string() + " is not a video we can read");
}

// What is wrong with a file, in plain words naming it; never the tool's log lines.
TEST(RunFfprobe, SaysWhatIsWrongWithTheFile) {
    test::TempDir dir;
    const fs::path clip = test::make_clip({.width = 64, .height = 48, .frames = 10});
    const std::string whole = test::read_text(clip);
    test::write_text(dir / "cut.mp4", whole.substr(0, whole.size() / 2));  // the index comes last
    test::write_text(dir / "empty.mp4", "");
    fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");
    const std::string ffmpeg = (test::bin_dir() / "ffmpeg").string();
    ASSERT_TRUE(platform::run_and_capture({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1",
                                           "-loop", "0", (dir / "moving.webp").string()}));
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {dir / "cut.mp4", (dir / "cut.mp4").string() + " is cut short (the file was not written or copied to its end)"},
        {dir / "empty.mp4", (dir / "empty.mp4").string() + " is empty"},
        {dir / "moving.webp", (dir / "moving.webp").string() + " is not a video we can read"},
        {dir / "missing.mp4", (dir / "missing.mp4").string() + " was not found"},
        {dir / "dangling.mp4", (dir / "dangling.mp4").string() + " was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto probe = run_ffprobe(c.path);
        ASSERT_FALSE(probe);
        EXPECT_EQ(probe.error().message, c.message);
    }
    if (::geteuid() != 0) {
        test::write_text(dir / "locked.mp4", whole);
        fs::permissions(dir / "locked.mp4", fs::perms::none);
        auto locked = run_ffprobe(dir / "locked.mp4");
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().message,
                  (dir / "locked.mp4").string() + " cannot be read: Permission denied (os error 13)");
    }
}

}  // namespace
}  // namespace qrv::media

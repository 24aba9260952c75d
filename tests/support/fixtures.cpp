/*
 * Builds clips with ffmpeg and models with a Python script, and keeps them in one folder for
 * reuse. A clip's file name is derived from the parameters that made it, so the same request finds
 * the same file. The builders take the folder lock, look for the finished file and make it only if
 * it is missing. ffmpeg writes under a temporary name that is renamed at the end, so a finished
 * name never stands for a half-written clip.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "base/digest.h"
#include "base/log.h"
#include "base/result.h"
#include "platform/process.h"

namespace qrv::test {
namespace fs = std::filesystem;

namespace {
// Several test executables may build the same fixture at once: serialise on a lock file.
class FixtureLock {
public:
    // Waits until no other holder is left. Each lock opens the file anew, so a second one taken
    // while the first is held in the same thread would wait for ever; helpers that call make_media
    // must not lock first. Close-on-exec keeps the descriptor out of ffmpeg, which could otherwise
    // hold the lock longer.
    FixtureLock() : fd_(::open((fixture_dir() / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FixtureLock() {
        // Closing the descriptor releases the lock, also when the process dies.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

// Aborts rather than returning an error, since the callers have no way to report one. The log gets
// the program's error output, or the reason it could not be run. `argv` must not be empty.
void run_or_abort(const std::vector<std::string>& argv) {
    auto out = platform::run_and_capture(argv);
    if (!out || !out->status.success()) {
        log::error("fixture command failed: " + argv[0] + ": " + (out ? out->err : out.error().message));
        std::abort();
    }
}
}  // namespace

fs::path fixture_dir() {
    fs::path dir = QRV_TEST_FIXTURE_DIR;
    fs::create_directories(dir);
    return dir;
}

fs::path bin_dir() { return QRV_TEST_BIN_DIR; }

// The name must reflect whatever changes the clip, or a different spec would get the wrong cached
// file. The default spec gives testsrc2_64x48_10f_r10_libx264.mp4; less common options go into
// `extras` and show up as 12 hex digits of its digest. A new ClipSpec field has to be added to one
// of the two.
fs::path make_clip(const ClipSpec& spec) {
    std::string extras = spec.filter;
    if (spec.pix_fmt != "yuv420p") extras += "|" + spec.pix_fmt;
    for (const auto& arg : spec.output_args) extras += "|" + arg;
    if (spec.rotate != 0) extras += "|rotate=" + std::to_string(spec.rotate);
    const std::string name = spec.source + "_" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                             "_" + std::to_string(spec.frames) + "f_r" + spec.rate + (spec.audio ? "_a" : "") +
                             (spec.audio && spec.audio_codec != "aac" ? "_" + spec.audio_codec : "") +
                             (spec.faststart ? "_fs" : "") +
                             "_" + spec.codec + (extras.empty() ? "" : "_" + sha256_hex(extras).substr(0, 12)) +
                             "." + spec.container;
    std::string safe = name;
    // A rate such as 30000/1001 would otherwise be read as a folder and a file.
    for (char& c : safe) if (c == '/') c = '-';
    const fs::path path = fixture_dir() / safe;
    // Taken before the check, so a process that had to wait finds the clip the other one has just
    // made.
    FixtureLock lock;
    if (fs::exists(path)) return path;
    // The prefix goes in front so that the extension stays last, where ffmpeg reads the container
    // from it.
    const fs::path temp = fixture_dir() / ("tmp-" + safe);
    std::vector<std::string> argv = {(bin_dir() / "ffmpeg").string(), "-v", "error", "-y", "-nostdin",
                                     "-f", "lavfi", "-i",
                                     spec.source + "=size=" + std::to_string(spec.width) + "x" +
                                         std::to_string(spec.height) + ":rate=" + spec.rate +
                                         (spec.filter.empty() ? "" : "," + spec.filter)};
    if (spec.audio) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    }
    argv.insert(argv.end(), {"-frames:v", std::to_string(spec.frames), "-c:v", spec.codec, "-pix_fmt", spec.pix_fmt});
    argv.insert(argv.end(), spec.output_args.begin(), spec.output_args.end());
    // The tone has no length of its own, so the output has to end with the shorter stream, the
    // video.
    if (spec.audio) argv.insert(argv.end(), {"-c:a", spec.audio_codec, "-shortest"});
    if (spec.faststart) argv.insert(argv.end(), {"-movflags", "+faststart"});
    argv.push_back(temp.string());
    run_or_abort(argv);
    if (spec.rotate != 0) {
        // ffmpeg 5.1 writes the rotation only when it copies the stream.
        const fs::path rotated = fixture_dir() / ("tmp-rot-" + safe);
        run_or_abort({(bin_dir() / "ffmpeg").string(), "-v", "error", "-y", "-nostdin", "-i", temp.string(), "-c",
                      "copy", "-metadata:s:v:0", "rotate=" + std::to_string(spec.rotate), rotated.string()});
        fs::remove(temp);
        fs::rename(rotated, temp);
    }
    // A rename inside one folder is a single step. If a run stops earlier, just the temporary file
    // is left, and -y overwrites it next time.
    fs::rename(temp, path);
    return path;
}

fs::path make_media(const std::string& name, const std::vector<std::string>& args) {
    std::string joined;
    for (const auto& arg : args) joined += arg + "|";
    const fs::path given(name);
    // "dual.mp4" becomes "dual_", 12 hex digits and ".mp4", so changed arguments lead to a new
    // file.
    const std::string file = given.stem().string() + "_" + sha256_hex(joined).substr(0, 12) + given.extension().string();
    const fs::path path = fixture_dir() / file;
    FixtureLock lock;
    if (fs::exists(path)) return path;
    const fs::path temp = fixture_dir() / ("tmp-" + file);
    std::vector<std::string> argv = {(bin_dir() / "ffmpeg").string(), "-v", "error", "-y", "-nostdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(temp.string());
    run_or_abort(argv);
    fs::rename(temp, path);
    return path;
}

fs::path make_dual_camera_clip(bool second_shown, const std::string& container) {
    // The streams are mapped by hand because ffmpeg would otherwise pick a single video stream. A
    // disposition of "0" clears the default flag of the first track.
    return make_media("dual." + container,
                      {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2", "-f", "lavfi", "-i",
                       "testsrc=s=320x180:r=25:d=2", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=2",
                       "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       "-disposition:v:0", second_shown ? "0" : "default", "-disposition:v:1", "default"});
}

fs::path make_two_sound_tracks_clip(const std::string& container, const std::string& second_codec) {
    // The tones are 440 and 880 Hz, so the two tracks can be told apart by their sound.
    return make_media("aac_" + second_codec + "." + container,
                      {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:d=1", "-f", "lavfi", "-i",
                       "sine=frequency=880:sample_rate=48000:d=1", "-map", "0", "-map", "1", "-map", "2", "-c:v",
                       "libx264", "-pix_fmt", "yuv420p", "-c:a:0", "aac", "-c:a:1", second_codec});
}

std::string numbered_source(const std::string& rate) {
    // The width is 8 * 12 = 96 pixels, and X/8 rounded down is the bit number. Frame 5 is binary
    // 101, so bars 0 and 2 get 235 (white) and the others 16 (black). With 12 bits the pattern
    // repeats from frame 4096. The quotes keep the commas of the expression from splitting the
    // filter chain.
    return "color=c=black:s=" + std::to_string(8 * kNumberBits) + "x16:r=" + rate +
           ",format=gray,geq=lum='if(bitand(N,pow(2,floor(X/8))),235,16)'";
}

fs::path make_test_model(const std::string& name) {
    const fs::path path = fixture_dir() / (name + ".onnx");
    FixtureLock lock;
    if (fs::exists(path)) return path;
    run_or_abort({"/usr/bin/python3", QRV_TEST_MODEL_SCRIPT, "--out", fixture_dir().string(), name});
    // A successful exit does not prove that the script wrote a file of this name, so that is
    // checked before the path is handed out.
    QRV_CHECK(fs::exists(path));
    return path;
}

}  // namespace qrv::test

#include "shell/run_upscale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "../jobs/job_test_support.h"
#include "jobs/job_registry.h"
#include "jobs/part_file.h"
#include "media/video_probe.h"

namespace qrv::shell {
namespace {
namespace fs = std::filesystem;

// A complete, valid request; a test changes one key, so a failure can be put down to that key. The
// sizes fit the 64x48 clips used further down: scale 2 gives 128x96. `fx` is null but present,
// because null is accepted while a missing key is an error.
Json base_args() {
    return Json::parse(R"({"jobId":"j1","input":"in.mp4","output":"out.mp4","modelName":"tiny","scale":2,
                           "outW":128,"outH":96,"codec":"h264","audio":"copy","fx":null})");
}

// Compares whole messages, so the wording, the key and the command name are all fixed here. The
// second half takes accepted values through the same reader, to show that the checks do not refuse
// too much.
TEST(ReadUpscaleArgs, ArgumentErrorsNameKeyAndCommand) {
    struct Case {
        const char* key;
        Json value;  // null Json with `remove` set: key removed
        bool remove;
        std::string error;
    };
    // A fraction counts as a wrong type and a negative integer as a wrong value, so 2.5 and -1
    // give different wording for the same key. The names are matched exactly: `H264` and an empty
    // string are both refused.
    const Case cases[] = {
        {"codec", nullptr, true, "invalid args `codec` for command `run_upscale`: command run_upscale missing required key codec"},
        {"scale", 2.5, false, "invalid args `scale` for command `run_upscale`: invalid type: floating point `2.5`, expected u64"},
        {"scale", -1, false, "invalid args `scale` for command `run_upscale`: invalid value: integer `-1`, expected u64"},
        {"trimStart", "5", false, "invalid args `trimStart` for command `run_upscale`: invalid type: string \"5\", expected f64"},
        {"jobId", 7, false, "invalid args `jobId` for command `run_upscale`: invalid type: integer `7`, expected a string"},
        {"fx", nullptr, true, "invalid args `fx` for command `run_upscale`: command run_upscale missing required key fx"},
        {"outW", 0u, false, "invalid args `outW` for command `run_upscale`: invalid value: integer `0`, expected a u64 of at least 1"},
        {"outH", 0u, false, "invalid args `outH` for command `run_upscale`: invalid value: integer `0`, expected a u64 of at least 1"},
        {"codec", "../../x", false,
         "invalid args `codec` for command `run_upscale`: unknown variant `../../x`, expected one of `h264`, `h265`, `prores`"},
        {"codec", "H264", false,
         "invalid args `codec` for command `run_upscale`: unknown variant `H264`, expected one of `h264`, `h265`, `prores`"},
        {"audio", "-f null -", false,
         "invalid args `audio` for command `run_upscale`: unknown variant `-f null -`, expected one of `copy`, `denoise`, `none`"},
        {"audio", "", false,
         "invalid args `audio` for command `run_upscale`: unknown variant ``, expected one of `copy`, `denoise`, `none`"},
        // Every output frame between two source frames is planned at once: the factor and the
        // rate are bounded (the page offers 8x and 120 fps).
        {"fx", Json::parse(R"({"interpolation":{"on":true,"slowMotion":"4294967295"}})"), false,
         "invalid args `fx` for command `run_upscale`: invalid value: interpolation.slowMotion `4294967295`, expected "
         "at most 32"},
        {"fx", Json::parse(R"({"interpolation":{"on":true,"slowMotion":"33"}})"), false,
         "invalid args `fx` for command `run_upscale`: invalid value: interpolation.slowMotion `33`, expected at most 32"},
        {"fx", Json::parse(R"({"interpolation":{"on":true,"frameRate":"1e9"}})"), false,
         "invalid args `fx` for command `run_upscale`: invalid value: interpolation.frameRate `1e+09`, expected a "
         "rate above 0 and at most 240"},
        {"fx", Json::parse(R"({"interpolation":{"on":true,"frameRate":"0"}})"), false,
         "invalid args `fx` for command `run_upscale`: invalid value: interpolation.frameRate `0`, expected a rate above "
         "0 and at most 240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Json args = base_args();
        // Erasing and setting to null are different inputs: `fx` may be null but must not be
        // missing.
        if (c.remove) args.erase(c.key);
        else args[c.key] = c.value;
        auto r = read_upscale_args(args);
        // Must stop the test on an unexpected success, since the next line reads the error, which
        // exists only after a failure.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    // Every value the page (or the encoder) knows is taken.
    for (const auto& [key, value] : {std::pair{"codec", "h264"}, {"codec", "h265"}, {"codec", "prores"},
                                     {"audio", "copy"}, {"audio", "denoise"}, {"audio", "none"}}) {
        Json args = base_args();
        args[key] = value;
        auto r = read_upscale_args(args);
        ASSERT_TRUE(r) << r.error().message;
        // Compares the job field that this key fills, so a value that is accepted but stored in
        // the wrong place fails too.
        EXPECT_EQ(std::string(key) == "codec" ? r->job.codec : r->job.audio, value);
    }
    // The limits are inclusive: 240 and 32 pass here, while 33 is refused above. With
    // interpolation off the factor is not checked, so 4294967295 passes. The words `original` and
    // `none` are taken in place of numbers.
    for (const char* fx : {R"({"interpolation":{"on":true,"frameRate":"120","slowMotion":"8"}})",
                           R"({"interpolation":{"on":true,"frameRate":"240","slowMotion":"32"}})",
                           R"({"interpolation":{"on":false,"slowMotion":"4294967295"}})",
                           R"({"interpolation":{"on":true,"frameRate":"original","slowMotion":"none"}})"}) {
        SCOPED_TRACE(fx);
        Json args = base_args();
        args["fx"] = Json::parse(fx);
        auto r = read_upscale_args(args);
        EXPECT_TRUE(r) << r.error().message;
    }
    // Optional ones may be absent or null.
    Json args = base_args();
    args["trimStart"] = nullptr;
    args["quality"] = nullptr;
    auto ok = read_upscale_args(args);
    ASSERT_TRUE(ok) << ok.error().message;
    // Null leaves the optional fields empty instead of giving them a zero value.
    EXPECT_FALSE(ok->job.trim_start);
    EXPECT_FALSE(ok->job.quality);
    // `fx` is still null here, so enhancement is on by default.
    EXPECT_TRUE(ok->job.fx.enhancement_on);
}

// Fixes how the `fx` object turns into job settings. Enhancement is on unless its `on` is the
// boolean false, so the string "no" leaves it on. Face recovery needs its own `on` and enhancement
// as well, which is why the first case ends with no faces.
TEST(ReadUpscaleArgs, FxDerivations) {
    struct Case {
        const char* fx;
        bool enhancement, faces;
        float strength;
        bool interpolation, stabilization;
    };
    // Strength is a percentage divided by 100: 80 gives 0.8, and 150 gives 1.5 because it is not
    // clamped. A missing strength, or a string such as "80", falls back to 0.5.
    const Case cases[] = {
        {R"({"enhancement":{"on":false,"faceRecovery":{"on":true}}})", false, false, 0.5f, false, false},
        {R"({"enhancement":{"faceRecovery":{"on":true}}})", true, true, 0.5f, false, false},
        {R"({"enhancement":{"faceRecovery":{"on":true,"strength":80}}})", true, true, 0.8f, false, false},
        {R"({"enhancement":{"faceRecovery":{"on":true,"strength":150}}})", true, true, 1.5f, false, false},
        {R"({"enhancement":{"faceRecovery":{"on":true,"strength":"80"}}})", true, true, 0.5f, false, false},
        {R"({"enhancement":{"on":"no"},"interpolation":{"on":true,"frameRate":"60"},"stabilization":{"on":true}})",
         true, false, 0.5f, true, true},
        {"null", true, false, 0.5f, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fx);
        Json args = base_args();
        args["fx"] = Json::parse(c.fx);
        auto r = read_upscale_args(args);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->job.fx.enhancement_on, c.enhancement);
        EXPECT_EQ(r->job.fx.face_recovery, c.faces);
        // Strength is compared only where face recovery is on; in the other rows the 0.5 is not
        // looked at.
        if (c.faces) {
            EXPECT_FLOAT_EQ(r->job.fx.face_strength, c.strength);
        }
        // Interpolation is an optional value, and just its presence is checked, not the rate read
        // into it. Stabilization sits beside the job in the result, not inside its fx.
        EXPECT_EQ(r->job.fx.interpolation.has_value(), c.interpolation);
        EXPECT_EQ(r->stabilization, c.stabilization);
    }
}

// The file's parent must be the previews folder itself: a subfolder, a sibling path and a bare
// relative name are all refused. The video files are never created, so the answer cannot depend on
// their existence.
TEST(IsPreviewOutput, OnlyDirectlyInThePreviewsFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "previews" / "sub");
    EXPECT_TRUE(is_preview_output(dir / "previews" / "preview-1.mp4", dir.path()));
    EXPECT_FALSE(is_preview_output(dir / "previews" / "sub" / "x.mp4", dir.path()));
    EXPECT_FALSE(is_preview_output(dir / "elsewhere.mp4", dir.path()));
    EXPECT_FALSE(is_preview_output("x.mp4", dir.path()));
}

// Three runs share the job id j1: one finishes, one is cancelled and one follows the cancel. The
// last shows that a cancel does not stick to the id.
TEST(RunUpscale, RunsRegistersAndCancelsById) {
    test::TempDir dir;
    // Must be set before the run, so that it works with the model installed in this temporary
    // folder.
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    jobs::test_support::install_models(dir.path(), {{"tiny", "esrgan", "upscale_nearest_x2"}});
    jobs::test_support::RecordingHost host;
    const fs::path clip = test::make_clip({.width = 64, .height = 48, .frames = 10});
    Json args = base_args();
    args["input"] = clip.string();
    args["output"] = (dir / "result.mp4").string();
    auto reply = run_upscale(args, host);
    ASSERT_TRUE(reply) << reply.error().message;
    // The reply is the output path as a plain JSON string.
    EXPECT_EQ(*reply, Json((dir / "result.mp4").string()));
    auto probe = media::run_ffprobe(dir / "result.mp4");
    ASSERT_TRUE(probe);
    // Source width 64 times scale 2.
    EXPECT_EQ(probe->width, 128u);

    // cancel_upscale by id while the job runs; the same id afterwards starts with a fresh flag.
    args["output"] = (dir / "cancelled.mp4").string();
    // Cancelling from inside the event handler makes the cancel arrive while the job is running,
    // with no second thread and no guess about timing.
    host.on_event = [](const std::string&, const Json& payload) {
        if (payload["stage"] == "loading_model") jobs::cancel_job("j1");
    };
    auto cancelled = run_upscale(args, host);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "Cancelled");
    // A cancelled run must not leave its partly written file behind.
    EXPECT_FALSE(fs::exists(dir / "cancelled.mp4.part"));
    // The next run uses the same job id, so a handler left in place would cancel that one too.
    host.on_event = nullptr;
    jobs::cancel_job("j1");  // nothing registered: no effect on the next run
    args["output"] = (dir / "again.mp4").string();
    EXPECT_TRUE(run_upscale(args, host));
}

// An output name longer than its folder allows is refused before any work (no progress, so no model
// and no ffmpeg), in words naming the file, rather than after the whole export.
TEST(RunUpscale, AnOutputNameTheFolderCannotHoldIsRefusedAtOnce) {
    test::TempDir dir;
    test::ScopedEnv env("QRV_APP_DATA", dir.path().c_str());
    jobs::test_support::install_models(dir.path(), {{"tiny", "esrgan", "upscale_nearest_x2"}});
    jobs::test_support::RecordingHost host;
    const long name_max = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    // Guards the premise of the test: the name built below has 300 bytes, so the folder's limit
    // has to be smaller.
    ASSERT_LT(name_max, 300);
    // 296 letters plus the 4 bytes of ".mp4" make the 300 bytes quoted in the message.
    const fs::path output = dir / (std::string(296, 'n') + ".mp4");
    Json args = base_args();
    // The input is a real clip, so the output name is the one thing wrong with the request.
    args["input"] = test::make_clip({.width = 64, .height = 48, .frames = 10}).string();
    args["output"] = output.string();
    auto reply = run_upscale(args, host);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, output.string() + ": the file name is longer than its folder allows (300 bytes, at most " +
                                         std::to_string(name_max) + ")");
    EXPECT_TRUE(host.events().empty());
    EXPECT_FALSE(fs::exists(jobs::part_file_path(output)));
    // With an error code, a lookup that fails reads as "not there"; the overload without one would
    // throw.
    std::error_code ec;  // the name is too long to be there
    EXPECT_FALSE(fs::exists(output, ec));
}

}  // namespace
}  // namespace qrv::shell

/*
 * Opens small generated ONNX models and runs them, checking the chosen provider, the lines written
 * to stderr, the error texts and the returned values. Sessions come from load_session, by path or
 * from bytes in memory, and are then passed to the run functions, which also keep the session's
 * run count and total time. Those two fields are read again after failures, because a failed run
 * must leave them as they were. Loading writes to stderr, so the load_session calls sit between a
 * capture and its read.
 */
#include "engine/inference_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine_test_support.h"
#include "fixtures.h"

namespace qrv::engine {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Splits at newlines and drops the breaks. A final newline adds no empty line, while an empty line
// in the middle is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(EpForModel, MapsTheSettingExactly) {
    struct Case { std::string_view setting, kind; ExecutionProvider expected; };
    // The kind is compared first and with its exact case: "face-detector" stays on the CPU even
    // when the setting is "cuda", while "Face-Detector" follows the setting. Of the settings,
    // "cpu" and "cuda" are matched exactly, and the others tried here, such as "CUDA", "metal" and
    // the empty string, give the automatic choice, which is DirectML.
    const Case cases[] = {
        {"cuda", "face-detector", ExecutionProvider::Cpu}, {"auto", "face-detector", ExecutionProvider::Cpu},
        {"cuda", "esrgan", ExecutionProvider::Cuda},       {"cpu", "fgnet", ExecutionProvider::Cpu},
        {"CUDA", "esrgan", ExecutionProvider::DirectML},   {"", "esrgan", ExecutionProvider::DirectML},
        {"auto", "fgnet", ExecutionProvider::DirectML},    {"metal", "fgnet", ExecutionProvider::DirectML},
        {"cpu", "Face-Detector", ExecutionProvider::Cpu},  {"auto", "Face-Detector", ExecutionProvider::DirectML},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + std::string(c.kind));
        EXPECT_EQ(ep_for_model(c.setting, c.kind), c.expected);
    }
    EXPECT_EQ(provider_name(ExecutionProvider::CoreML), "CoreML");
    EXPECT_EQ(provider_name(ExecutionProvider::NeuralEngine), "NeuralEngine");
    EXPECT_EQ(provider_name(ExecutionProvider::DirectML), "DirectML");
    EXPECT_EQ(provider_name(ExecutionProvider::Cuda), "CUDA");
    EXPECT_EQ(provider_name(ExecutionProvider::Cpu), "CPU");
}

// This ONNX Runtime (Linux, no GPU here) has neither DirectML nor a usable CUDA: every request ends
// on the CPU. The automatic choice and CUDA both try CUDA first and say so in one line, which quotes
// the runtime's own text (it may span lines); nothing mentions DirectML.
TEST(LoadSession, FallsBackToTheCpuWithExactLines) {
    const auto model = qrv::test::make_test_model("upscale_nearest_x2");
    const std::string path = model.string();
    const std::string cuda_start = "CUDA unavailable for " + path + " (";
    const std::string cuda_end = "); falling back to multi-core CPU\n";
    // cuda_line says whether the request passes through a CUDA attempt, and so whether a fallback
    // line comes before the load line.
    struct Case { ExecutionProvider request; bool cuda_line; };
    const Case cases[] = {
        {ExecutionProvider::CoreML, false}, {ExecutionProvider::NeuralEngine, false}, {ExecutionProvider::Cpu, false},
        {ExecutionProvider::DirectML, true}, {ExecutionProvider::Cuda, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        CaptureStderr();
        auto session = load_session(model, std::nullopt, c.request, {}, std::nullopt);
        // The capture ends before the first ASSERT. A failed ASSERT leaves the test at once, and a
        // capture still open then would break the next one, as GoogleTest allows one stderr
        // capture at a time.
        std::string text = GetCapturedStderr();
        ASSERT_TRUE(session) << session.error().message;
        EXPECT_EQ(session->provider, ExecutionProvider::Cpu);
        EXPECT_EQ(session->runs, 0u);
        EXPECT_EQ(session->total_ms, 0.0);
        if (c.cuda_line) {
            ASSERT_TRUE(starts_with(text, cuda_start)) << text;
            // Searching for the closing words instead of the first newline lets the quoted reason
            // span several lines.
            const std::size_t end = text.find(cuda_end);
            ASSERT_NE(end, std::string::npos) << text;
            EXPECT_GT(end, cuda_start.size());  // the runtime's reason is quoted
            // Cutting the fallback text away leaves the same remainder for all five requests, so
            // the checks below need no second branch.
            text.erase(0, end + cuda_end.size());
        }
        EXPECT_EQ(text.find("DirectML"), std::string::npos) << text;
        const auto lines = lines_of(text);
        // One line in total also proves that requests without a CUDA attempt print no fallback
        // notice.
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_TRUE(starts_with(lines[0], "model loaded in ")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("s on CPU: " + path)) << lines[0];
    }
}

TEST(LoadSession, MissingFileFailsWithItsOwnTextAndNoLineOnTheCpu) {
    const std::filesystem::path missing = qrv::test::fixture_dir() / "no-such-model.onnx";
    const std::string expected = "File at `" + missing.string() + "` does not exist";

    CaptureStderr();
    auto cpu = load_session(missing, std::nullopt, ExecutionProvider::Cpu, {}, std::nullopt);
    // A failed load on the CPU is reported through the returned error alone, so stderr stays
    // empty.
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_FALSE(cpu);
    EXPECT_EQ(cpu.error().message, expected);

    // The automatic choice passes CUDA (its line) and returns the CPU path's error.
    CaptureStderr();
    auto auto_choice = load_session(missing, std::nullopt, ExecutionProvider::DirectML, {}, std::nullopt);
    const std::string lines = GetCapturedStderr();
    EXPECT_TRUE(starts_with(lines, "CUDA unavailable for " + missing.string() + " (")) << lines;
    EXPECT_TRUE(lines.ends_with("); falling back to multi-core CPU\n")) << lines;
    ASSERT_FALSE(auto_choice);
    // The text equals that of the direct CPU request, so the CUDA failure shows up in the log line
    // and not in the error.
    EXPECT_EQ(auto_choice.error().message, expected);
}

TEST(LoadSession, OpensFromMemoryAndAppliesDimensionOverrides) {
    const auto model = qrv::test::make_test_model("upscale_nearest_x2");
    std::ifstream in(model, std::ios::binary);
    // The stream must be read through char iterators, and each char is converted to an unsigned
    // byte on the way into the vector.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // The path only names the model when bytes are given.
    CaptureStderr();
    // No file of this name is written by the test, so a load that went to the disk would fail
    // here.
    auto session = load_session("named-only.onnx", std::span<const std::uint8_t>(bytes), ExecutionProvider::Cpu,
                                {{"h", 4}, {"w", 6}}, 2u);
    const std::string text = GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_TRUE(text.ends_with("s on CPU: named-only.onnx\n")) << text;
    EXPECT_EQ(session->input_names, std::vector<std::string>{"input"});
    EXPECT_EQ(session->output_names, std::vector<std::string>{"output"});

    const auto frame = std::vector<float>(3 * 4 * 6, 0.25f);
    // run_model takes the width before the height, while the data is planar with the height first:
    // 3 x 4 x 6 = 72 values go in and 3 x 8 x 12 = 288 come out.
    auto fits = run_model(*session, frame, 6, 4);
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->size(), 3u * 8 * 12);
    // The override fixed h = 4 and w = 6: another size is refused by the runtime.
    auto other = run_model(*session, std::vector<float>(3 * 6 * 6, 0.25f), 6, 6);
    EXPECT_FALSE(other);
    // Two calls were made but the refused one does not count.
    EXPECT_EQ(session->runs, 1u);

    auto garbage = std::vector<std::uint8_t>{1, 2, 3};
    CaptureStderr();
    // The path names a model that exists, so the failure shows that the given bytes are used and
    // that there is no fall back to the file.
    auto broken = load_session(model, std::span<const std::uint8_t>(garbage), ExecutionProvider::Cpu, {}, 1u);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(broken);

    CaptureStderr();
    // The explicit length 3 keeps the zero byte inside the name; built from the literal alone, the
    // string would end after "h". Such a name must give an error, not an override for "h".
    auto nul = load_session(model, std::nullopt, ExecutionProvider::Cpu, {{std::string("h\0x", 3), 4}}, 1u);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(nul);
}

TEST(RunModel, CountsOnlySuccessfulRuns) {
    const auto model = qrv::test::make_test_model("upscale_nearest_x2");
    CaptureStderr();
    auto session = load_session(model, std::nullopt, ExecutionProvider::Cpu, {}, 1u);
    (void)GetCapturedStderr();
    ASSERT_TRUE(session);
    // Planar [1, 3, 3, 5] in, planar [1, 3, 6, 10] out.
    const std::vector<float> frame = test::pattern_floats(5, 3).values();
    // Nearest upscale by hand: a plane has 15 input values, and halving y and x finds the source
    // pixel. For k = 1, y = 3, x = 7 the index is 15 + 1 * 5 + 3 = 23.
    std::vector<float> expected;
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t y = 0; y < 6; ++y) {
            for (std::size_t x = 0; x < 10; ++x) expected.push_back(frame[k * 15 + (y / 2) * 5 + x / 2]);
        }
    }
    for (int i = 0; i < 3; ++i) {
        auto out = run_model(*session, frame, 5, 3);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, expected);
    }
    EXPECT_EQ(session->runs, 3u);
    // Kept so that the failure below can be shown to add no time either.
    const double total = session->total_ms;
    EXPECT_GT(total, 0.0);

    // Data shorter than the shape fails before any run and names the shape and both counts.
    auto short_data = run_model(*session, std::span<const float>(frame).first(frame.size() - 1), 5, 3);
    ASSERT_FALSE(short_data);
    EXPECT_EQ(short_data.error().message, "input of shape [1, 3, 3, 5] needs 45 values, got 44");
    EXPECT_EQ(session->runs, 3u);
    EXPECT_EQ(session->total_ms, total);
}

TEST(RunModel, FailedRunsAndNonFloatOutputsAreErrors) {
    CaptureStderr();
    // Both models load without error; what goes wrong with them appears when they are run.
    auto failing = load_session(qrv::test::make_test_model("reshape_49"), std::nullopt, ExecutionProvider::Cpu, {}, 1u);
    auto integers = load_session(qrv::test::make_test_model("output_int64"), std::nullopt, ExecutionProvider::Cpu, {}, 1u);
    (void)GetCapturedStderr();
    ASSERT_TRUE(failing) << failing.error().message;
    ASSERT_TRUE(integers) << integers.error().message;
    const std::vector<float> frame(3 * 2 * 2, 0.5f);

    auto failed = run_model(*failing, frame, 2, 2);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message.empty());
    // The session has no earlier run, so both fields must still be at their starting values.
    EXPECT_EQ(failing->runs, 0u);
    EXPECT_EQ(failing->total_ms, 0.0);

    auto not_float = run_model(*integers, frame, 2, 2);
    ASSERT_FALSE(not_float);
    EXPECT_EQ(not_float.error().message, "model output output is not a float tensor");
}

TEST(RunModel, OutputsComeInModelOrderAndInputsBindByPositionOrName) {
    CaptureStderr();
    auto session = load_session(qrv::test::make_test_model("three_outputs"), std::nullopt, ExecutionProvider::Cpu, {}, 1u);
    (void)GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().message;
    const std::vector<float> data{0.f, 1.f, 2.f, 3.f, 4.f, 5.f};  // [1, 3, 1, 2]

    // One run returns all three outputs as name and value pairs. The expected names are not in
    // alphabetical order, so a sorted container would fail the checks below.
    auto all = run_model_outputs(*session, data, 3, 2, 1);
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].first, "zeta");
    EXPECT_EQ((*all)[1].first, "alpha");
    EXPECT_EQ((*all)[2].first, "mid");
    EXPECT_EQ((*all)[0].second, data);
    // The three outputs are the input, its double and the input plus one, so values attached to
    // the wrong name would be noticed.
    EXPECT_EQ((*all)[1].second, (std::vector<float>{0.f, 2.f, 4.f, 6.f, 8.f, 10.f}));
    EXPECT_EQ((*all)[2].second, (std::vector<float>{1.f, 2.f, 3.f, 4.f, 5.f, 6.f}));

    // The input is called "pixels": run_model binds the first input whatever its name.
    auto first = run_model(*session, data, 2, 1);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, data);
    // The last two sizes are passed as 1, 2 here and as 2, 1 to run_model above.
    auto named = run_model_named(*session, data, 3, 1, 2);
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(*named, data);
    // Three calls make three runs: reading several outputs at once counts as one.
    EXPECT_EQ(session->runs, 3u);
}

TEST(RunFramePair, BindsImagesAndTimestepByName) {
    CaptureStderr();
    auto session = load_session(qrv::test::make_test_model("interp_linear"), std::nullopt, ExecutionProvider::Cpu, {}, 1u);
    (void)GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().message;
    const std::vector<float> first(3 * 2 * 2, 0.0f);
    const std::vector<float> second(3 * 2 * 2, 1.0f);
    // The first image is all 0 and the second all 1, so the blend equals the timestep: 0 * 0.75 +
    // 1 * 0.25 = 0.25. Swapped images would give 0.75.
    auto out = run_frame_pair(*session, first, second, 0.25f, 2, 2);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, std::vector<float>(12, 0.25f));
    // The model has one output: a run that reads two fails without counting.
    auto two = run_frame_pair_two_outputs(*session, first, second, 0.25f, 2, 2);
    ASSERT_FALSE(two);
    // The count still stands at 1 from the successful call before.
    EXPECT_EQ(session->runs, 1u);
}

}  // namespace
}  // namespace qrv::engine

/*
 * Checks the order in which open_with_fallback tries execution providers, which provider it
 * reports, what it writes to stderr and which error it returns. A Fake supplies openers that log
 * each attempt and succeed or fail by flag, so the cases need neither a model file nor a GPU. The
 * table test compares stderr, the resulting provider and the logged attempts for each request. The
 * second test makes the CPU path fail too, so that nothing opens and only an error is left.
 */
#include "engine/provider_fallback.h"

#include <gtest/gtest.h>

namespace qrv::engine {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Stand-in openers: each path either opens (a null handle is enough here) or fails with its text.
struct Fake {
    // The case table fills these flags by position, in the order CUDA, DirectML options, DirectML
    // adapter, CPU, has_directml. Reordering or inserting a bool here changes the meaning of those
    // rows without a compile error.
    bool cuda_works = false;
    bool dml_options_work = false;
    bool dml_adapter_works = false;
    bool cpu_works = true;
    bool has_directml = true;  // false: a runtime without DirectML (Linux)
    std::vector<std::string> calls;

    SessionOpeners openers() {
        // The explicit return type lets both the empty handle and the error convert to the same
        // Result.
        auto outcome = [](bool works, const char* text) -> Result<OrtSessionHandle> {
            if (works) return OrtSessionHandle{};
            return make_error(ErrorCode::Other, text);
        };
        // The lambdas hold a pointer to this Fake, so it must stay alive and in place while the
        // openers are in use. The helper is captured by copy because it is a local of this
        // function.
        SessionOpeners openers{
            [this, outcome] { calls.push_back("cuda"); return outcome(cuda_works, "no cuda"); },
            [this, outcome](DirectMlAttempt attempt) {
                const bool options = attempt == DirectMlAttempt::DeviceOptions;
                calls.push_back(options ? "dml-options" : "dml-adapter0");
                return options ? outcome(dml_options_work, "options failed") : outcome(dml_adapter_works, "adapter failed");
            },
            [this, outcome] { calls.push_back("cpu"); return outcome(cpu_works, "cpu failed"); },
        };
        // An empty directml opener stands for a runtime without DirectML. The rows that use it
        // leave the DirectML flags true and still expect no dml entry among the calls.
        if (!has_directml) openers.directml = nullptr;
        return openers;
    }
};

TEST(OpenWithFallback, WalksTheChainAndWritesItsLines) {
    struct Case {
        const char* name;
        ExecutionProvider request;
        Fake fake;
        ExecutionProvider provider;
        std::vector<std::string> calls;
        // The exact stderr text, newlines included; an empty string means that nothing may be
        // written.
        std::string lines;
    };
    // The reason quoted is that of the second DirectML attempt; the failed options attempt leaves
    // no trace in the log.
    const std::string dml_line = "DirectML unavailable for m.onnx (adapter failed); falling back to multi-core CPU\n";
    const std::string cuda_line = "CUDA unavailable for m.onnx (no cuda); falling back to DirectML\n";
    const std::string cuda_to_cpu_line = "CUDA unavailable for m.onnx (no cuda); falling back to multi-core CPU\n";
    // A Fake written as {} keeps its defaults, so only the CPU opens. For a CUDA request this
    // gives the calls cuda, dml-options, dml-adapter0, cpu and two lines, one for each provider
    // given up.
    Case cases[] = {
        {"cpu request", ExecutionProvider::Cpu, {}, ExecutionProvider::Cpu, {"cpu"}, ""},
        {"coreml opens cpu", ExecutionProvider::CoreML, {true, true, true, true}, ExecutionProvider::Cpu, {"cpu"}, ""},
        {"neural engine opens cpu", ExecutionProvider::NeuralEngine, {true, true, true, true}, ExecutionProvider::Cpu,
         {"cpu"}, ""},
        {"cuda works", ExecutionProvider::Cuda, {true, false, false, true}, ExecutionProvider::Cuda, {"cuda"}, ""},
        {"cuda to directml", ExecutionProvider::Cuda, {false, true, false, true}, ExecutionProvider::DirectML,
         {"cuda", "dml-options"}, cuda_line},
        {"cuda to cpu", ExecutionProvider::Cuda, {}, ExecutionProvider::Cpu,
         {"cuda", "dml-options", "dml-adapter0", "cpu"}, cuda_line + dml_line},
        {"auto directml", ExecutionProvider::DirectML, {false, true, true, true}, ExecutionProvider::DirectML,
         {"dml-options"}, ""},
        {"adapter 0 silently", ExecutionProvider::DirectML, {false, false, true, true}, ExecutionProvider::DirectML,
         {"dml-options", "dml-adapter0"}, ""},
        {"auto to cpu", ExecutionProvider::DirectML, {}, ExecutionProvider::Cpu, {"dml-options", "dml-adapter0", "cpu"},
         dml_line},
        // Without DirectML the automatic choice is CUDA, then the CPU, and no DirectML line is written.
        {"no dml: auto on cuda", ExecutionProvider::DirectML, {true, true, true, true, false}, ExecutionProvider::Cuda,
         {"cuda"}, ""},
        {"no dml: auto to cpu", ExecutionProvider::DirectML, {false, true, true, true, false}, ExecutionProvider::Cpu,
         {"cuda", "cpu"}, cuda_to_cpu_line},
        {"no dml: cuda to cpu", ExecutionProvider::Cuda, {false, true, true, true, false}, ExecutionProvider::Cpu,
         {"cuda", "cpu"}, cuda_to_cpu_line},
        {"no dml: cpu request", ExecutionProvider::Cpu, {true, true, true, true, false}, ExecutionProvider::Cpu, {"cpu"},
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        // The temporary openers write into c.fake.calls, which is why the loop variable is not
        // const.
        auto opened = open_with_fallback(c.request, "m.onnx", c.fake.openers());
        // Ending the capture before the first ASSERT matters: a fatal failure leaves the test at
        // once, and gtest allows only one stderr capture at a time.
        EXPECT_EQ(GetCapturedStderr(), c.lines);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->provider, c.provider);
        EXPECT_EQ(c.fake.calls, c.calls);
    }
}

TEST(OpenWithFallback, ReturnsOnlyTheLastPathsError) {
    Fake fake;
    fake.cpu_works = false;
    CaptureStderr();
    auto opened = open_with_fallback(ExecutionProvider::Cuda, "m.onnx", fake.openers());
    const std::string lines = GetCapturedStderr();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "cpu failed");
    EXPECT_NE(lines.find("CUDA unavailable"), std::string::npos);
    EXPECT_EQ(lines.find("options failed"), std::string::npos);  // attempt 1's error is never shown

    // The same Fake serves a direct CPU request. There is nothing to fall back to, so the failure
    // is reported through the result alone and stderr stays empty.
    CaptureStderr();
    auto cpu_only = open_with_fallback(ExecutionProvider::Cpu, "m.onnx", fake.openers());
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_FALSE(cpu_only);
    EXPECT_EQ(cpu_only.error().message, "cpu failed");
}

}  // namespace
}  // namespace qrv::engine

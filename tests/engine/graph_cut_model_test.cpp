// The graph cut on real models: the cut model passes python3-onnx's checker and runs in ONNX Runtime
// with exactly the two inner tensors as its outputs.
#include <gtest/gtest.h>

#include "base/file_io.h"
#include "engine/graph_cut.h"
#include "engine/inference_session.h"
#include "platform/process.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace qrv::engine {
namespace {

// An unreadable model is recorded as a failure and read as an empty string, so the calling test
// goes on.
std::string read_model(const std::string& name) {
    auto bytes = read_file(test::make_test_model(name));
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::string());
}

TEST(GraphCutModel, CutModelPassesTheCheckerAndRunsWithTheTwoOutputs) {
    const std::string original = read_model("interp_flow");
    const auto cut = rewrite_flow_outputs(original);
    ASSERT_TRUE(cut.has_value());
    // Initializers used only past the cut are gone, those used before it stay.
    EXPECT_EQ(cut->find("post_zero"), std::string::npos);
    // Protobuf stores names as plain bytes, so a search in the serialized model is enough to tell
    // whether one is still there.
    EXPECT_NE(cut->find("flow_offset"), std::string::npos);
    EXPECT_NE(cut->find("mask_gain"), std::string::npos);
    EXPECT_NE(cut->find("qorvin-tests"), std::string::npos);  // producer copied

    test::TempDir dir;
    const auto path = dir / "cut.onnx";
    ASSERT_TRUE(write_file_atomic(path, *cut));
    // The path is passed as an argument of its own, not built into the script, so it needs no
    // quoting. With -c, Python puts it in sys.argv[1].
    const auto checked = platform::run_and_capture(
        {"/usr/bin/python3", "-c", "import onnx, sys; onnx.checker.check_model(onnx.load(sys.argv[1]))", path.string()});
    ASSERT_TRUE(checked.has_value());
    // A rejected model raises an exception in Python, which ends it with a non-zero status and the
    // reason on stderr.
    EXPECT_TRUE(checked->status.success()) << checked->err;

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(cut->data()), cut->size());
    auto session = load_session(path, bytes, ExecutionProvider::Cpu, {}, 1u);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    // The order matters: run_frame_pair_two_outputs is unpacked below as flow first, mask second.
    EXPECT_EQ(session->output_names, (std::vector<std::string>{"add_2239", "slice_85"}));
    const std::uint64_t w = 8, h = 4, plane = w * h;
    std::vector<float> img0(3 * plane, 0.75f), img1(3 * plane, 0.25f);
    const auto out = run_frame_pair_two_outputs(*session, img0, img1, 0.5f, w, h);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const auto& [flow, mask] = *out;
    ASSERT_EQ(flow.size(), 4 * plane);
    ASSERT_EQ(mask.size(), plane);
    const float offsets[4] = {1.5f, -0.5f, -2.0f, 0.75f};
    // Each of the four flow planes is a constant in this model, so one pixel per plane is enough.
    for (std::uint64_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(flow[k * plane + 3], offsets[k]);
    // The mask is 4 times the difference of the two images, here 4 * 0.5 = 2.
    EXPECT_FLOAT_EQ(mask[5], 4.0f * (0.75f - 0.25f));
}

TEST(GraphCutModel, ModelsWithoutBothTensorsAreLeftAlone) {
    // The rewrite needs both tensors: a model that lacks either one gives no result, not a partial
    // cut.
    for (const char* name : {"interp_flow_nomask", "interp_linear", "face_restorer_const"}) {
        EXPECT_FALSE(rewrite_flow_outputs(read_model(name)).has_value()) << name;
    }
    const std::string original = read_model("interp_flow");
    // Steps of 7 sample the cut points and keep the loop short on a whole model file.
    for (std::size_t n = 0; n < original.size(); n += 7) {
        (void)rewrite_flow_outputs(original.substr(0, n));  // truncations never crash
    }
}

}  // namespace
}  // namespace qrv::engine

#include <gtest/gtest.h>

#include "telemetry/telemetry.h"

namespace qrv::telemetry {
namespace {

TEST(ClassifyError, RulesInOrder) {
    struct Case { const char* text; const char* code; };
    const Case cases[] = {
        {"Cancelled", "cancelled"},
        {"signin:cancelled", "cancelled"},
        {"auth:signed_in_elsewhere", "auth_elsewhere"},
        {"AUTH:SIGNED_IN_ELSEWHERE now", "auth_elsewhere"},
        {"auth:signed_out", "auth_signed_out"},
        {"AUTH:whatever", "auth_signed_out"},
        {"signin:elsewhere", "auth_elsewhere"},
        {"signin:elsewhere ", "other"},
        {"signin:network", "network"},
        {"signin:signed_out", "auth_signed_out"},
        {"error sending request: connection refused", "network"},
        {"dns error: no such host", "network"},
        {"operation timed out", "network"},
        {"signin:invalid_code", "invalid_code"},
        {"signin:cooldown", "cooldown"},
        {"No space left on device (os error 28)", "disk_full"},
        {"write: ENOSPC", "disk_full"},
        {"Permission denied (os error 13)", "permission"},
        {"Operation not permitted", "permission"},
        {"No such file or directory (os error 2)", "not_found"},
        {"Decoder not found", "decode"},
        {"encoder not found", "encode"},
        {"Model not installed. Open File \u203a Model manager.", "model_missing"},
        {"unknown model: foo", "model_missing"},
        {"ONNX Runtime failed", "model_load"},
        {"CUDA out of memory", "model_load"},
        {"ort error", "model_load"},
        {"ffmpeg exited with exit code 1", "encode"},
        {"muxer failed", "encode"},
        {"ffprobe failed", "decode"},
        {"Invalid data found when processing input", "decode"},
        {"Output larger than 8K is not supported", "output_too_large"},
        {"size exceeds limit", "output_too_large"},
        {"thread panicked", "crashed"},
        {"JoinError::Panic", "crashed"},
        {"task failed with panic", "crashed"},
        {"Folder is not writable", "other"},
        {"", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_error(c.text), c.code);
    }
}

TEST(ClassifyCommandError, WithoutHandleOnlyClassifies) {
    // No handle in this process: classification still works and nothing is sent.
    EXPECT_EQ(classify_command_error("probe_video", "ffprobe failed"), "decode");
    EXPECT_EQ(classify_command_error("run_upscale", "Cancelled"), "cancelled");
}

}  // namespace
}  // namespace qrv::telemetry

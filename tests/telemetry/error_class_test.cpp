/*
 * Pins down how an error becomes one of a small set of class codes such as "disk_full" or
 * "decode". Plain text is classified by its wording alone, while an Error is judged by its kind as
 * well, with the text deciding where the kind does not. classify_command_error takes either form
 * together with a command name and returns the same codes. The tables are the contract: a changed
 * rule shows up as a row whose code no longer fits.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "base/file_io.h"
#include "telemetry/telemetry.h"

namespace qrv::telemetry {
namespace {

// Several texts fit more than one rule, so the expected code tells which rule must win. "Decoder
// not found" is "decode" and not "not_found", and "auth:signed_in_elsewhere" is "auth_elsewhere"
// although other texts with the "auth:" prefix give "auth_signed_out".
TEST(ClassifyError, RulesInOrder) {
    struct Case { const char* text; const char* code; };
    // Some rows differ by very little on purpose. "signin:elsewhere" is recognised, but the same
    // text with a trailing space is "other", so that code must match in full. "AUTH:whatever"
    // shows that the "auth:" prefix is found in capitals too. "Folder does not exist" stays
    // "other", as only certain wordings count as "not_found".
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
        {"/v/a.mp4 is not a video we can read", "decode"},
        {"/v/a.mp4 is cut short (the file was not written or copied to its end)", "decode"},
        {"/v/a.mp4 is cut short or damaged: no picture at 1.500s could be read", "decode"},
        {"Output larger than 8K is not supported", "output_too_large"},
        {"size exceeds limit", "output_too_large"},
        {"thread panicked", "crashed"},
        {"JoinError::Panic", "crashed"},
        {"task failed with panic", "crashed"},
        {"Folder is not writable", "other"},
        {"Folder does not exist", "other"},
        {"", "other"},
    };
    for (const auto& c : cases) {
        // Names the text in a failure message, since the two codes alone would not tell which row
        // failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_error(c.text), c.code);
    }
}

// The program's own errors are classified by their kind, whatever their words; kinds that name no
// class fall back to the text, as the errors of other programs do.
TEST(ClassifyError, OwnErrorsByTheirKind) {
    // Holds a whole Error instead of a text, so a row can pair a kind with words that say nothing
    // or point elsewhere.
    struct Case {
        Error error;
        const char* code;
    };
    // A kind does not always settle the class. NotFound gives "not_found" for a path that "was not
    // found" but "other" for "Folder does not exist", so the text still counts there. The io_error
    // rows with a context show that words added on the way up leave the class unchanged:
    // no_space_on_device stays "disk_full" after "saving the project". A Process error that "timed
    // out waiting for ffprobe" is "decode", although "operation timed out" as plain text is
    // "network".
    const Case cases[] = {
        {make_error(ErrorCode::Cancelled, "Stopped by the user"), "cancelled"},
        {io_error(std::make_error_code(std::errc::no_space_on_device)).context("saving the project"), "disk_full"},
        {io_error(std::make_error_code(std::errc::permission_denied)).context("unpacking the update"), "permission"},
        {make_error(ErrorCode::ModelMissing, "Nothing by that name"), "model_missing"},
        {make_error(ErrorCode::OutputTooLarge, "Please pick a smaller size"), "output_too_large"},
        {io_error(std::make_error_code(std::errc::no_such_file_or_directory)), "not_found"},
        {make_error(ErrorCode::Process, "encoder exited with exit code: 1: boom"), "encode"},
        {make_error(ErrorCode::Other, "Folder is not writable"), "other"},
        {make_error(ErrorCode::NotFound, "Folder does not exist"), "other"},
        {make_error(ErrorCode::Network, "error sending request: Could not connect to server"), "network"},
        // The user's words in a path say nothing about the error: its kind, then the rest of its text, does.
        {make_error(ErrorCode::Unsupported, "/v/Cancelled takes/a.mp4 is not a video we can read"), "decode"},
        {make_error(ErrorCode::Unsupported, "/v/no space left/a.mp4 is cut short (the file was not written or copied "
                                            "to its end)"), "decode"},
        {make_error(ErrorCode::NotFound, "/v/Cancelled takes/a.mp4 was not found"), "not_found"},
        {make_error(ErrorCode::Io, "/v/Permission denied/out.mp4.part was replaced while the export was written"),
         "other"},
        {make_error(ErrorCode::Unsupported, "/v/not installed/out.mp4: a WebM file cannot hold H.264 video"), "other"},
        {make_error(ErrorCode::Invalid, "/v/8K timed out/out.mp4: the file name is longer than its folder allows (300 "
                                        "bytes, at most 255)"), "other"},
        {make_error(ErrorCode::Process, "timed out waiting for ffprobe"), "decode"},
        {make_error(ErrorCode::Cancelled, "/v/model session/a.mp4: Cancelled"), "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(classify_error(c.error), c.code);
    }
    // The command entry point also accepts an Error and must give the same code as the direct
    // call.
    EXPECT_EQ(classify_command_error("run_upscale", cancelled_error()), "cancelled");
}

TEST(ClassifyCommandError, WithoutHandleOnlyClassifies) {
    // No handle in this process: classification still works and nothing is sent.
    EXPECT_EQ(classify_command_error("probe_video", "ffprobe failed"), "decode");
    // With a handle present, "decode" would also file an exception report and "cancelled" would
    // not. The returned code is the same with or without one, so callers can rely on it early in
    // start-up.
    EXPECT_EQ(classify_command_error("run_upscale", "Cancelled"), "cancelled");
}

}  // namespace
}  // namespace qrv::telemetry

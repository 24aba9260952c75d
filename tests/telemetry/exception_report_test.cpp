/*
 * Checks the steps that turn a JavaScript stack, a native backtrace or an error text into the
 * properties of an exception event. The two parsers produce frames with the outermost call first,
 * and build_exception_props wraps such frames with a type, a value and a level. err_value_code and
 * js_error_type reduce free text to a class or a type name.
 */
#include "telemetry/exception_report.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace qrv::telemetry {
namespace {

TEST(ParseJsStack, LineForms) {
    // Keeps the expected file names from depending on the HOME of whoever runs the test.
    test::ScopedEnv home("HOME", nullptr);
    // Six lines give five frames, as the blank one is skipped. A line is split at "@" into
    // function and place. The last line has no "@", so all of it becomes the file name and the
    // function is "<anonymous>".
    const std::string stack =
        "handleClick@qrv://localhost/assets/index.js?v=3:120:7\n"
        "@qrv://localhost/main.js:1:2\r\n"
        "  \n"
        "load@file.js:notnum:3\n"
        "f@a.js:1:2:3\n"
        "at foo (http://x/y.js:1:2)\n";
    auto frames = parse_js_stack(stack);
    ASSERT_EQ(frames.size(), 5u);
    // Outermost first: the first line is the last frame.
    const Json& first = frames[4];
    EXPECT_EQ(first["function"], "handleClick");
    EXPECT_EQ(first["lineno"], 120);
    EXPECT_EQ(first["colno"], 7);
    EXPECT_EQ(first["lang"], "javascript");
    // The second scrub reduces the interface's URL to scheme and host.
    EXPECT_EQ(first["filename"], "qrv://localhost");
    EXPECT_EQ(frames[3]["function"], "<anonymous>");
    // "notnum" is no line number, so the place is kept whole and no number is taken from it.
    EXPECT_EQ(frames[2]["filename"], "file.js:notnum:3");
    EXPECT_FALSE(frames[2].contains("lineno"));
    // Numbers are read from the right: of "a.js:1:2:3" the 3 is the column, the 2 the line, and
    // "a.js:1" is left as the file.
    EXPECT_EQ(frames[1]["filename"], "a.js:1");
    EXPECT_EQ(frames[1]["lineno"], 2);
    EXPECT_EQ(frames[1]["colno"], 3);
    EXPECT_EQ(frames[0]["function"], "<anonymous>");
    EXPECT_EQ(frames[0]["filename"], "at foo (http://x/y.js:1:2)");
    EXPECT_FALSE(frames[0].contains("colno"));
}

TEST(ParseJsStack, KeepsThirtyLines) {
    std::string stack;
    // Line i names function fi, so the names show which lines were kept. The limit takes the first
    // 30, the calls nearest the error, and reversing them puts f29 in front and f0 at the back.
    for (int i = 0; i < 45; ++i) stack += "f" + std::to_string(i) + "@a.js:1:1\n";
    auto frames = parse_js_stack(stack);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(frames.back()["function"], "f0");
    EXPECT_EQ(frames.front()["function"], "f29");
}

TEST(ParseBacktrace, ProgramFramesOnly) {
    // Frames 1, 2 and 3 belong to the program and are kept; std:: and other:: are dropped, and
    // "x:" is no frame number. A line starting with "at" gives the place of the frame above it.
    const std::string text =
        "0: std::rt::lang_start\n"
        "1: qrv::engine::run_job::h0123456789abcdef\n"
        "      at src/engine/job.cpp:42:7\n"
        "2: qrv::shell::dispatch::h0123456789abcde\n"
        "3: qrv_cli::main\n"
        "      at src/cli/main.cpp:9\n"
        "x: qrv::not_a_frame\n"
        "4: other::thing\n";
    auto frames = parse_backtrace(text, "src/x.cpp", 1, 2);
    ASSERT_EQ(frames.size(), 3u);
    // The ending "::h" with 16 hex digits is a hash and is cut off. Frame 2 has only 15 digits
    // after the "h", so its name stays whole.
    EXPECT_EQ(frames[2]["function"], "qrv::engine::run_job");
    EXPECT_EQ(frames[2]["filename"], "src/engine/job.cpp");
    EXPECT_EQ(frames[2]["lineno"], 42);
    EXPECT_EQ(frames[2]["colno"], 7);
    EXPECT_EQ(frames[2]["lang"], kNativeLang);
    EXPECT_EQ(frames[1]["function"], "qrv::shell::dispatch::h0123456789abcde");
    EXPECT_EQ(frames[1]["filename"], "");
    EXPECT_EQ(frames[0]["function"], "qrv_cli::main");
    // With a single number after the file, that number is read as the column, the file name keeps
    // it, and no line is set.
    EXPECT_EQ(frames[0]["filename"], "src/cli/main.cpp:9");
    EXPECT_FALSE(frames[0].contains("lineno"));
    EXPECT_EQ(frames[0]["colno"], 9);
}

TEST(ParseBacktrace, FallsBackToCrashLocation) {
    // Neither line belongs to the program, so the place passed in becomes the only frame and the
    // report still points somewhere.
    auto frames = parse_backtrace("0: std::abort\n1: main\n", "src/main.cpp", 10, 5);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["function"], "<panic>");
    EXPECT_EQ(frames[0]["filename"], "src/main.cpp");
    EXPECT_EQ(frames[0]["lineno"], 10);
    EXPECT_EQ(frames[0]["colno"], 5);
}

TEST(ErrValueCode, CutsAfterMarker) {
    struct Case { const char* in; const char* out; };
    // Everything after the "value:" marker is replaced by its class, so the path /home/x in the
    // second row goes with it. The marker is found with or without backticks around Err, and a
    // text without one is returned unchanged.
    const Case cases[] = {
        {"called `Result::unwrap()` on an `Err` value: Os { code: 2, message: \"No such file\" }",
         "called `Result::unwrap()` on an `Err` value: <not_found>"},
        {"oops Err value: disk ENOSPC /home/x", "oops Err value: <disk_full>"},
        {"plain message", "plain message"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_value_code(c.in), c.out);
}

TEST(BuildExceptionProps, ShapeAndLevel) {
    // An empty frame list must leave out "stacktrace" altogether. The last argument says whether
    // the error was handled, and it alone separates the level "error" here from "fatal" below.
    Json props = build_exception_props("command", "CommandError", "run_upscale: decode", {}, true);
    EXPECT_EQ(props["$exception_level"], "error");
    EXPECT_EQ(props["handled"], true);
    const Json& ex = props["$exception_list"][0];
    EXPECT_EQ(ex["type"], "CommandError");
    EXPECT_EQ(ex["mechanism"]["type"], "command");
    EXPECT_EQ(ex["mechanism"]["synthetic"], false);
    EXPECT_FALSE(ex.contains("stacktrace"));
    Json fatal = build_exception_props("js", "E", "v", {stack_frame("javascript", "f", "a.js", 1, 2)}, false);
    EXPECT_EQ(fatal["$exception_level"], "fatal");
    EXPECT_EQ(fatal["$exception_list"][0]["stacktrace"]["type"], "raw");
}

TEST(JsErrorType, Rules) {
    struct Case { const char* kind; std::string message; std::string type; };
    // The type is the word before the colon, if it passes as a name: a space, a non-ASCII letter
    // or a 41st character turns it into "Error", while 40 characters still pass. "Word42" shows
    // that a message without a colon can be the type itself. A rejection with no type in its text
    // becomes "UnhandledRejection".
    const Case cases[] = {
        {"error", "TypeError: x is undefined", "TypeError"},
        {"Rejection", "TypeError: x", "TypeError"},
        {"rejection", "anything", "UnhandledRejection"},
        {"error", "bad thing: happened", "Error"},
        {"error", "Fehler\u00e4: x", "Error"},
        {"error", "Word42", "Word42"},
        {"error", "", ""},
        {"error", std::string(41, 'a') + ": x", "Error"},
        {"error", std::string(40, 'a') + ": x", std::string(40, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(js_error_type(c.kind, c.message), c.type);
}

}  // namespace
}  // namespace qrv::telemetry

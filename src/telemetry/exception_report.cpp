/*
 * Turns a script stack or a native backtrace into JSON stack frames and wraps them, with a type
 * and a message, in the property object of an exception event. Both parsers go line by line, take
 * line and column from the right end of a location with rsplit3 and parse_u32, and build each
 * frame through stack_frame, which scrubs the function and file names. They expect the innermost
 * call first, stop at the frame limit and reverse the list at the end. build_exception_props then
 * takes the frames over. Nothing here keeps state between calls.
 */
#include "telemetry/exception_report.h"

#include <algorithm>

#include "telemetry/scrub.h"
#include "telemetry/telemetry.h"
#include "telemetry/utf8_text.h"

namespace qrv::telemetry {
namespace {

// Counts kept frames before the reversal, so in a deeper stack the calls listed first stay and the
// outer ones are cut.
constexpr std::size_t kMaxFrames = 30;

// Splits from the right at ':' into at most three parts: {rest, middle, last}; absent parts are
// nullopt (with one part, only rest is set).
struct RightSplit {
    std::string_view rest;
    std::optional<std::string_view> middle;
    std::optional<std::string_view> last;
};

// Splitting from the right keeps colons inside the file part: "C:/a.js:10:5" gives rest "C:/a.js",
// middle "10" and last "5", while "a.js:7" gives rest "a.js" and last "7". The parts are views, so
// the text must outlive them.
RightSplit rsplit3(std::string_view text) {
    RightSplit out;
    auto p1 = text.rfind(':');
    if (p1 == std::string_view::npos) {
        out.rest = text;
        return out;
    }
    out.last = text.substr(p1 + 1);
    std::string_view head = text.substr(0, p1);
    auto p2 = head.rfind(':');
    if (p2 == std::string_view::npos) {
        // Two parts: the head is the rest and there is no middle.
        out.rest = head;
        out.middle = std::nullopt;
        // Record the two-part shape: last holds the tail, middle absent.
        return out;
    }
    out.middle = head.substr(p2 + 1);
    out.rest = head.substr(0, p2);
    return out;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit: the largest value that passes, times ten plus nine, still fits
        // in 64 bits, so the sum cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

Json stack_frame(std::string_view lang, std::string_view function, std::string_view filename,
                 std::optional<std::uint32_t> lineno, std::optional<std::uint32_t> colno) {
    Json frame = Json::object();
    frame["platform"] = "custom";
    frame["lang"] = std::string(lang);
    frame["resolved"] = true;
    frame["in_app"] = true;
    frame["function"] = scrub_text(function, 200);
    frame["filename"] = scrub_text(filename, 200);
    if (lineno) frame["lineno"] = *lineno;
    if (colno) frame["colno"] = *colno;
    sort_keys(frame);
    return frame;
}

Json build_exception_props(std::string_view source, std::string_view type, std::string_view value,
                           std::vector<Json> frames, bool handled) {
    Json exception = Json::object();
    exception["type"] = scrub_text(type, 80);
    exception["value"] = scrub_text(value, 300);
    exception["mechanism"] = Json{{"handled", handled}, {"synthetic", false}, {"type", std::string(source)}};
    // Without frames the stacktrace key is left out, not written as an empty list.
    if (!frames.empty()) {
        Json list = Json::array();
        for (auto& f : frames) list.push_back(std::move(f));
        exception["stacktrace"] = Json{{"type", "raw"}, {"frames", std::move(list)}};
    }
    sort_keys(exception);
    Json props = Json::object();
    props["$exception_list"] = Json::array({std::move(exception)});
    props["$exception_level"] = handled ? "error" : "fatal";
    props["source"] = std::string(source);
    props["handled"] = handled;
    sort_keys(props);
    return props;
}

std::vector<Json> parse_js_stack(std::string_view stack) {
    std::vector<Json> frames;
    std::size_t pos = 0;
    while (pos <= stack.size() && frames.size() < kMaxFrames) {
        std::size_t nl = stack.find('\n', pos);
        std::string_view line = stack.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // One past the end marks the last line as done; pos equal to size() is still a valid
        // start, for the empty line after a final newline.
        pos = nl == std::string_view::npos ? stack.size() + 1 : nl + 1;
        line = trim_unicode_space(line);
        if (line.empty()) continue;
        std::string_view function;
        std::string_view location = line;
        // The last '@' divides the line, so a function name may hold one itself. A line without
        // '@' is all location and its function becomes "<anonymous>".
        if (auto at = line.rfind('@'); at != std::string_view::npos) {
            function = line.substr(0, at);
            location = line.substr(at + 1);
        }
        std::string func = function.empty() ? "<anonymous>" : std::string(function);
        std::string file(location);
        std::optional<std::uint32_t> lineno;
        std::optional<std::uint32_t> colno;
        RightSplit parts = rsplit3(location);
        if (parts.middle && parts.last) {
            auto l = parse_u32(*parts.middle);
            auto c = parse_u32(*parts.last);
            // The location is cut only when both numbers parse; "app.js:12" has no middle part and
            // stays whole as the file, with no line or column.
            if (l && c) {
                file = std::string(parts.rest);
                lineno = l;
                colno = c;
            }
        }
        std::string origin_prefix = std::string(kInterfaceOrigin) + "/";
        if (file.compare(0, origin_prefix.size(), origin_prefix) == 0) {
            file = file.substr(0, file.find_first_of("?#"));
        } else {
            file = scrub_text(file, 200);
        }
        frames.push_back(stack_frame("javascript", func, file, lineno, colno));
    }
    std::reverse(frames.begin(), frames.end());
    return frames;
}

std::vector<Json> parse_backtrace(std::string_view text, std::string_view file, std::uint32_t line,
                                  std::uint32_t column) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    std::vector<Json> frames;
    for (std::size_t i = 0; i < lines.size() && frames.size() < kMaxFrames; ++i) {
        std::string_view l = trim_unicode_space(lines[i]);
        // "12: qrv::run" splits into index "12" and symbol "qrv::run". An "at ..." line has no
        // all-digit index, so the loop passes over it and it is read only through the frame line
        // before it.
        auto split = l.find(": ");
        if (split == std::string_view::npos || split == 0) continue;
        std::string_view index = l.substr(0, split);
        if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::string_view symbol = l.substr(split + 2);
        if (symbol.substr(0, 5) != "qrv::" && symbol.substr(0, 9) != "qrv_cli::") continue;
        std::string_view loc_file;
        std::optional<std::uint32_t> lineno;
        std::optional<std::uint32_t> colno;
        if (i + 1 < lines.size()) {
            std::string_view next = trim_unicode_space(lines[i + 1]);
            if (next.substr(0, 3) == "at ") {
                std::string_view loc = next.substr(3);
                RightSplit parts = rsplit3(loc);
                loc_file = (parts.middle && parts.last) ? parts.rest : loc;
                if (parts.middle) lineno = parse_u32(*parts.middle);
                if (parts.last) colno = parse_u32(*parts.last);
            }
        }
        // Drops a final "::h" followed by exactly 16 characters, so "qrv::run::h0123456789abcdef"
        // becomes "qrv::run". Only the length of the tail is checked.
        if (auto h = symbol.rfind("::h"); h != std::string_view::npos && symbol.size() - (h + 3) == 16)
            symbol = symbol.substr(0, h);
        frames.push_back(stack_frame(kNativeLang, symbol, loc_file, lineno, colno));
    }
    // The file, line and column arguments are used only here, when no line matched, so the result
    // is never empty.
    if (frames.empty()) frames.push_back(stack_frame(kNativeLang, "<panic>", file, line, column));
    std::reverse(frames.begin(), frames.end());
    return frames;
}

std::string err_value_code(std::string_view message) {
    std::string_view marker = "`Err` value:";
    auto at = message.find(marker);
    if (at == std::string_view::npos) {
        marker = "Err value:";
        at = message.find(marker);
    }
    if (at == std::string_view::npos) return std::string(message);
    // The text after the marker goes only to classify_error; the result holds its class and not
    // the text itself.
    std::string head(message.substr(0, at + marker.size()));
    return head + " <" + classify_error(message.substr(at + marker.size())) + ">";
}

std::string js_error_type(std::string_view kind, std::string_view message) {
    if (kind == "rejection") return "UnhandledRejection";
    // Without a colon the whole message is the candidate. "TypeError: x" gives "TypeError", while
    // "Script error" fails on its space and gives "Error".
    std::string_view candidate = message.substr(0, message.find(':'));
    if (candidate.size() > 40) return "Error";
    for (char c : candidate)
        if (!is_ascii_alnum(static_cast<unsigned char>(c))) return "Error";
    return std::string(candidate);
}

}  // namespace qrv::telemetry

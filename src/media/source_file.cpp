/*
 * Opens a source as a passed file, builds the ffmpeg arguments that read it, and explains a
 * child's failure in terms of the user's path. Unless the container is already known, input_args
 * limits ffmpeg to a whitelist, which readable_formats takes from memory, then from the kept
 * facts, then from the tool itself. When a child refuses a container, formats_after_refusal tells
 * whether a newer list justifies another try, and unreadable_source makes the final error. The
 * lists are shared by the whole process under one mutex.
 */
#include "media/source_file.h"

#include <chrono>
#include <map>
#include <mutex>

#include "base/file_io.h"
#include "base/log.h"
#include "base/text_lines.h"
#include "base/utf8.h"
#include "media/tool_facts.h"
#include "platform/process.h"

namespace qrv::media {
namespace fs = std::filesystem;

namespace {

// How long listing a tool's containers may take.
constexpr std::chrono::seconds kListTimeLimit{30};

// A source is one file: these read the files or network streams it names, or wait for more.
constexpr std::string_view kRefusedContainers[] = {"concat", "dash", "hls", "imf", "sdp"};

// Compares a single name exactly, so a comma-separated list must be split before it is passed
// here.
bool refused(std::string_view name) {
    for (const std::string_view container : kRefusedContainers) {
        if (name == container) return true;
    }
    return false;
}

constexpr std::string_view kFormatsFact = "readable_formats";

// A kept list as listed_formats writes it: names of letters, digits and "_", none refused.
bool usable_format_list(std::string_view list) {
    // Walks the list name by name. An empty list, a doubled comma or a trailing comma yields an
    // empty name and is rejected, so the caller asks the tool afresh.
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name.empty() || refused(name) ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string_view::npos) {
            return false;
        }
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// Cuts the word off the front of the caller's view, so that repeated calls walk along the line.
// Only spaces separate words; an exhausted line gives an empty word.
std::string_view next_word(std::string_view& text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return word;
}

// The names of "-demuxers": the lines after " --", each " D  name  description" (flags "D" or "DE").
std::string listed_formats(std::string_view listing) {
    std::string formats;
    bool in_list = false;
    for (std::string_view line : split_lines(listing)) {
        const std::string_view flags = next_word(line);
        if (!in_list) {
            in_list = flags == "--";
            continue;
        }
        const std::string_view name = next_word(line);
        // A line without the D flag names something the tool does not read. A name with aliases
        // such as "mov,mp4,m4a" is one word, and its commas simply merge into the list's own.
        if (flags.find('D') == std::string_view::npos || name.empty() || refused(name)) continue;
        if (!formats.empty()) formats += ',';
        formats += name;
    }
    return formats;
}

}  // namespace

// The returned SourceFile takes over the descriptor, and the path is kept beside it for messages.
Result<SourceFile> SourceFile::open(const fs::path& path) {
    auto fd = open_regular_file(path);
    if (!fd) {
        // "{path}: not a regular file" names it already.
        if (fd.error().code == ErrorCode::Invalid) return std::move(fd).error();
        return source_open_error(path, fd.error());
    }
    return SourceFile(path, std::move(*fd));
}

// A missing file gets a short sentence of its own; other errors keep their underlying message
// after the path.
Error source_open_error(const fs::path& path, const Error& error) {
    if (error.code == ErrorCode::NotFound) return make_error(error.code, path.string() + " was not found");
    return make_error(error.code, path.string() + " cannot be read: " + error.message);
}

// The child knows the source only by its passed-file path, so each mention of it is swapped for
// the real path. The index must be the one the file had in that child.
std::string name_source(std::string_view child_text, std::size_t index, const fs::path& path) {
    const std::string passed = platform::passed_file_path(index);
    std::string text(child_text);
    for (std::size_t at = text.find(passed); at != std::string::npos; at = text.find(passed, at)) {
        // "/proc/self/fd/3" inside "/proc/self/fd/31" names another file.
        const std::size_t end = at + passed.size();
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            at = end;
            continue;
        }
        text.replace(at, passed.size(), path.string());
        // Continuing after the inserted path keeps the loop from replacing inside it, which would
        // never end for a path that itself contains the passed one.
        at += path.string().size();
    }
    return text;
}

// The restrictions are input options, which ffmpeg applies to the next "-i", so they must come
// before it. A known format outranks a given whitelist, and only without both is the tool's own
// list fetched, which may run ffmpeg.
std::vector<std::string> input_args(const SourceInput& input) {
    std::vector<std::string> args = {"-protocol_whitelist", "file"};
    if (!input.format.empty()) {
        // ffprobe can name one container by several aliases, while "-f" takes one: "mov,mp4,m4a"
        // becomes "mov".
        args.insert(args.end(), {"-f", input.format.substr(0, input.format.find(','))});
    } else if (!input.allowed_formats.empty()) {
        args.insert(args.end(), {"-format_whitelist", input.allowed_formats});
    } else {
        // Never any container at all: ffmpeg's own list, or none when it cannot give one.
        auto ffmpeg = tool_command("ffmpeg");
        auto formats = ffmpeg ? readable_formats(*ffmpeg) : Result<std::string>(ffmpeg.error());
        args.insert(args.end(), {"-format_whitelist", formats ? *formats : std::string("none")});
    }
    args.insert(args.end(), {"-i", platform::passed_file_path(input.index)});
    return args;
}

std::vector<std::string> video_map_args(const SourceInput& input) {
    // The leading 0 means the first input, so the source's "-i" must precede those of other
    // inputs. The capital V passes over attached pictures such as cover art when no stream was
    // chosen.
    return {"-map", "0:" + (input.video_stream ? std::to_string(*input.video_stream) : std::string("V:0"))};
}

namespace {

// Each tool's list, asked or taken from the kept facts once per process.
struct KnownFormats {
    // Guards lists, and is held while a tool is being asked as well.
    std::mutex mutex;
    std::map<fs::path, std::string> lists;
};

KnownFormats& known_formats() {
    static KnownFormats known;
    return known;
}

// The tool's own list, asked now and kept for later runs.
Result<std::string> ask_formats(const ToolCommand& tool) {
    // Only the program is taken from the given tool; its own arguments would not fit this call.
    ToolCommand listing{tool.program, {"-hide_banner", "-demuxers"}};
    auto output = run_tool(listing, kListTimeLimit);
    if (!output) return output.error();
    const std::string name = tool.program.filename().string();
    if (!output->status.success()) return make_error(ErrorCode::Process, name + " failed: " + lossy_utf8(output->err));
    std::string formats = listed_formats(output->out);
    // An empty result is an error and is not kept, so it cannot block later runs from reading
    // sources.
    if (formats.empty()) return make_error(ErrorCode::Process, name + " lists no formats it reads");
    keep_tool_fact(tool.program, kFormatsFact, formats);
    return formats;
}

// The container a child's error output says it refused: ffmpeg's log line names it first,
// "[hls @ 0x55d0c8e0] Format not on whitelist ..."; "unknown" when the line does not.
std::optional<std::string> refused_container_name(std::string_view child_errors) {
    const std::size_t refusal = child_errors.find("Format not on whitelist");
    if (refusal == std::string_view::npos) return std::nullopt;
    // Searching backwards from the refusal finds the bracket nearest to it, not one from an
    // earlier message. The example line gives "hls".
    const std::size_t open = child_errors.rfind('[', refusal);
    const std::size_t at = open == std::string_view::npos ? open : child_errors.find(" @ ", open);
    // A " @ " found only after the refusal belongs to later text, so the name counts as unknown.
    if (at == std::string_view::npos || at > refusal) return "unknown";
    return std::string(child_errors.substr(open + 1, at - open - 1));
}

}  // namespace

Result<std::string> readable_formats(const ToolCommand& tool) {
    KnownFormats& known = known_formats();
    // Holding the lock while the tool runs makes other threads wait for its answer, not start the
    // same listing again. A failure is not stored, so the next call asks again.
    std::lock_guard lock(known.mutex);
    if (auto found = known.lists.find(tool.program); found != known.lists.end()) return found->second;
    // The kept list comes from outside this process, so its form is checked before it becomes an
    // ffmpeg argument.
    if (auto kept = kept_tool_fact(tool.program, kFormatsFact); kept && usable_format_list(*kept)) {
        return known.lists.emplace(tool.program, std::move(*kept)).first->second;
    }
    auto formats = ask_formats(tool);
    if (!formats) return formats.error();
    return known.lists.emplace(tool.program, std::move(*formats)).first->second;
}

// Returns a list worth a second try, or nothing when the refusal stands. `formats` must be the
// list the failed run was given, since a try only makes sense with a different one.
std::optional<std::string> formats_after_refusal(const ToolCommand& tool, const std::string& formats,
                                                 std::string_view child_errors) {
    const auto container = refused_container_name(child_errors);
    if (!container || *container == "unknown") return std::nullopt;
    // "mov,mp4,m4a,3gp,3g2,mj2" is one container under several names.
    for (std::string_view names = *container;;) {
        const std::size_t comma = names.find(',');
        // A container on the refused list was turned away on purpose, so no new list could admit
        // it.
        if (refused(names.substr(0, comma))) return std::nullopt;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    KnownFormats& known = known_formats();
    std::lock_guard lock(known.mutex);
    // Another run on this tool may have asked already.
    if (auto found = known.lists.find(tool.program); found != known.lists.end() && found->second != formats) {
        return found->second;
    }
    auto fresh = ask_formats(tool);
    // The same list would only bring the same refusal.
    if (!fresh || *fresh == formats) return std::nullopt;
    log::warn("the containers " + tool.program.filename().string() + " reads were not as kept (it refused " +
              *container + "); its own list is used from now on");
    // Assigned, not emplaced: emplace would leave the outdated entry in place.
    known.lists[tool.program] = *fresh;
    return fresh.value();
}

// Nothing means that the child failed for another reason. A refusal whose container could not be
// read still gives an error, with "unknown" in its text.
std::optional<Error> refused_container(const SourceFile& source, std::string_view child_errors) {
    const auto container = refused_container_name(child_errors);
    if (!container) return std::nullopt;
    return make_error(ErrorCode::Unsupported, source.path().string() + " is a playlist or list of other files (" +
                                                  *container + "), not a video file");
}

// A refusal is checked first because it has the most exact explanation. Otherwise the child's full
// text goes to the log and the caller gets one short sentence.
Error unreadable_source(const SourceFile& source, std::string_view tool, std::string_view child_errors) {
    if (auto refusal = refused_container(source, child_errors)) return *refusal;
    // Index 0 requires that the source was the first file passed to the child.
    const std::string named = name_source(child_errors, 0, source.path());
    log::warn(std::string(tool) + " could not read " + source.path().string() + ": " + named);
    // An MP4 or MOV whose index (written last) never arrived.
    if (named.find("moov atom not found") != std::string::npos) {
        return make_error(ErrorCode::Unsupported,
                          source.path().string() + " is cut short (the file was not written or copied to its end)");
    }
    return make_error(ErrorCode::Unsupported, source.path().string() + " is not a video we can read");
}

}  // namespace qrv::media

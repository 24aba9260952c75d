/*
 * Removes personal details from free text in fixed passes. scrub_text first shortens the home
 * folder to "~", then replaces paths and quoted file names on decoded characters, and last goes
 * word by word for links, mail addresses, file names and long tokens. Paths and quotes come before
 * the word pass because they may hold spaces, which that pass splits on. The shortening to a limit
 * comes at the very end. Nothing is stored between calls; the home folder is read from the
 * environment each time.
 */
#include "telemetry/scrub.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "telemetry/schema.h"
#include "telemetry/utf8_text.h"

namespace qrv::telemetry {
namespace {

// Entries are lower case and without the dot, since is_media_extension lowers the ending before it
// compares. The array size has to change with the list.
constexpr std::array<std::string_view, 34> kMediaExtensions = {
    "mp4", "mov", "mkv",  "avi", "webm", "m4v",  "wmv", "mpg", "mpeg", "ts",  "mts", "m2ts",
    "mxf", "flv", "3gp",  "png", "jpg",  "jpeg", "heic", "exr", "dpx", "tif", "tiff", "gif",
    "bmp", "onnx", "json", "txt", "part", "mp3", "wav",  "aac", "m4a", "srt"};

// Where crash locations of our toolchain put third-party and compiler library sources: CMake's
// download folder for package sources (the next folder names the download) and libstdc++'s
// headers ("/usr/include/c++/12/bits/..." -> "c++/bits/...").
constexpr std::u32string_view kPackageSourceMarker = U"/_deps/";
constexpr std::u32string_view kToolchainSourceMarker = U"/c++/";
constexpr std::u32string_view kToolchainFolder = U"c++";

// The asset protocol as the web view sees it: its own scheme, its http(s) forms on the local
// host name, and the loopback server that serves media on Linux.
constexpr std::u32string_view kPathPrefixes[] = {U"file://",
                                                 U"asset://",
                                                 U"http://asset.localhost",
                                                 U"https://asset.localhost",
                                                 U"http://127.0.0.1:",
                                                 U"~/",
                                                 U"~\\"};

// Looks for U+FFFD in the decoded text, so a text that really holds this character is refused as
// well.
bool valid_utf8(std::string_view text) {
    for (char32_t c : decode_utf8(text))
        if (c == 0xFFFD) return false;
    return true;
}

std::string home_folder() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && valid_utf8(value)) return value;
    }
    return {};
}

// Replaces the home folder only where the name ends there. With home "/home/u", "/home/u/a"
// becomes "~/a", which replace_paths then takes as a path through its "~/" prefix, while
// "/home/user2" is left as it is.
std::string replace_home(std::string_view text) {
    const std::string home = home_folder();
    // An empty home would match at the same position for ever, and a home of "/" would turn
    // slashes all over the text into "~".
    if (home.size() < 2) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(home, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        std::size_t after = hit + home.size();
        bool part_of_name = false;
        if (after < text.size()) {
            // Four bytes are the longest UTF-8 character, enough to decode the one that follows.
            std::u32string next = decode_utf8(text.substr(after, 4));
            char32_t c = next.empty() ? 0 : next[0];
            part_of_name = is_unicode_alnum(c) || c == U'-' || c == U'.' || c == U'_';
        }
        if (part_of_name) out.append(home);
        else out.push_back('~');
        pos = after;
    }
    out.append(text.substr(pos));
    return out;
}

// A path is looked for only after one of these characters or at the start of the text, so the
// slash in "and/or" does not start one.
bool is_boundary_char(char32_t c) {
    switch (c) {
    case U'\t': case U'\n': case U' ': case U'"': case U'\'': case U'(': case U',': case U':':
    case U'=': case U'[': case U'`': case U'{':
        return true;
    default:
        return false;
    }
}

bool starts_with(std::u32string_view text, std::size_t at, std::u32string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

// Library sources keep their inner part, which tells where a crash happened without naming the
// user's folders: "/b/_deps/pkg-src/src/a.c" becomes "src/a.c". Other paths become "<path>".
std::u32string replace_path(std::u32string_view path) {
    if (auto m = path.find(kPackageSourceMarker); m != std::u32string_view::npos) {
        std::u32string_view after = path.substr(m + kPackageSourceMarker.size());
        auto slash = after.find(U'/');
        return std::u32string(slash == std::u32string_view::npos ? after : after.substr(slash + 1));
    }
    if (auto m = path.find(kToolchainSourceMarker); m != std::u32string_view::npos) {
        std::u32string_view after = path.substr(m + kToolchainSourceMarker.size());
        std::u32string out(kToolchainFolder);
        out.push_back(U'/');
        auto slash = after.find(U'/');
        if (slash != std::u32string_view::npos) out.append(after.substr(slash + 1));
        return out;
    }
    return U"<path>";
}

std::u32string replace_paths(std::u32string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        bool boundary = i == 0 || is_boundary_char(s[i - 1]);
        bool is_path = false;
        std::size_t end = i;
        if (boundary) {
            bool prefixed = false;
            for (auto prefix : kPathPrefixes)
                if (starts_with(s, i, prefix)) prefixed = true;
            // Matches a drive letter as in "C:\" or "C:/". The boundary before it keeps the last
            // letter of a longer word from counting as a drive.
            bool drive = i + 2 < s.size() && is_ascii_alpha(s[i]) && s[i + 1] == U':' &&
                         (s[i + 2] == U'\\' || s[i + 2] == U'/');
            if (prefixed || drive) {
                is_path = true;
                end = path_end(s, i).first;
            } else if (s[i] == U'/' && (i == 0 || s[i - 1] != U':') && i + 1 < s.size()) {
                char32_t next = s[i + 1];
                if (is_unicode_alnum(next) || next == U'.' || next == U'_' || next == U'~') {
                    // A bare slash is weak evidence, so at least two separators are needed:
                    // "/tmp/a" is replaced and "/tmp" stays. The prefixes and drive letters above
                    // need no such count.
                    auto [e, two] = path_end(s, i);
                    if (two) {
                        is_path = true;
                        end = e;
                    }
                }
            }
        }
        // Requiring end > i makes each replacement move forward, so the loop cannot stall.
        if (is_path && end > i) {
            out += replace_path(s.substr(i, end - i));
            i = end;
        } else {
            out.push_back(s[i]);
            ++i;
        }
    }
    return out;
}

bool is_media_extension32(std::u32string_view inner) { return is_media_extension(encode_utf8(inner)); }

// Pairs a quote with the next one of the same kind. When the text between them is kept, only the
// opening quote is copied and the scan goes on inside, so the closing quote may itself open the
// next pair.
std::u32string replace_quoted(std::u32string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t q = s[i];
        if (q == U'"' || q == U'\'' || q == U'`') {
            std::size_t j = s.find(q, i + 1);
            if (j != std::u32string_view::npos) {
                std::u32string_view inner = s.substr(i + 1, j - i - 1);
                bool replace = false;
                if (inner.find(U'\n') == std::u32string_view::npos) {
                    // A separator or a known ending marks a file name. A space together with a dot
                    // also does, but not between apostrophes, since those of two ordinary words
                    // such as "can't" and "don't" would enclose plain text.
                    replace = inner.find(U'/') != std::u32string_view::npos ||
                              inner.find(U'\\') != std::u32string_view::npos || is_media_extension32(inner) ||
                              (q != U'\'' && inner.find(U' ') != std::u32string_view::npos &&
                               inner.find(U'.') != std::u32string_view::npos);
                }
                if (replace) {
                    out.push_back(q);
                    out += U"<file>";
                    out.push_back(q);
                    i = j + 1;
                    continue;
                }
            }
        }
        out.push_back(q);
        ++i;
    }
    return out;
}

// Letters, digits and the marks used by both Base64 alphabets.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '/' || c == '=' || c == '_';
}

// The first rule that fits decides: link, mail address, file name, then long token. A word that
// fits none comes back unchanged.
std::string replace_word(const std::string& word) {
    // URL: scheme of ASCII letters, then "://".
    if (auto p = word.find("://"); p != std::string::npos && p > 0) {
        bool letters = true;
        for (std::size_t k = 0; k < p; ++k)
            if (!is_ascii_alpha(static_cast<unsigned char>(word[k]))) letters = false;
        if (letters) {
            // Keeps only the scheme and the host, with a port if there is one. The query and
            // fragment go first, then the path, then a user name or password before '@'.
            std::string cut = word.substr(0, word.find_first_of("?#"));
            std::string rest = cut.substr(p + 3);
            std::string host = rest.substr(0, rest.find('/'));
            if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
            return cut.substr(0, p) + "://" + host;
        }
    }
    if (auto at = word.find('@'); at != std::string::npos && at > 0 && word.find("://") == std::string::npos) {
        std::string_view domain = std::string_view(word).substr(at + 1);
        // The dot search has already shown that domain is not empty, so front() is valid. A name
        // without a dot after '@' is not taken as an address.
        if (domain.find('.') != std::string_view::npos && domain.front() != '.') return "<email>";
    }
    if (is_media_extension(word)) return "<file>";
    std::string t = token_trim(word);
    // A key or an id is assumed from 24 characters on, and only with a digit among them, so long
    // ordinary words remain.
    if (t.size() >= 24) {
        bool only = true;
        bool digit = false;
        for (char c : t) {
            if (!is_token_char(c)) only = false;
            if (c >= '0' && c <= '9') digit = true;
        }
        if (only && digit) {
            std::string out;
            std::size_t pos = 0;
            while (true) {
                // Replaces the token inside the word, so the punctuation that token_trim cut off
                // stays: a token in brackets becomes "(<redacted>)".
                std::size_t hit = word.find(t, pos);
                if (hit == std::string::npos) break;
                out.append(word, pos, hit - pos);
                out.append("<redacted>");
                pos = hit + t.size();
            }
            out.append(word, pos, std::string::npos);
            return out;
        }
    }
    return word;
}

}  // namespace

// Returns the index just past the path and whether it holds two or more separators. A space alone
// does not end a path, because file names contain spaces; it does so once the current component
// has an ending: "/a/my clip.mp4 failed" stops after "mp4". Without one, the following words count
// as path until another stop character or the end of the text.
std::pair<std::size_t, bool> path_end(std::u32string_view s, std::size_t start) {
    std::size_t separators = 0;
    std::size_t component = start;  // first character of the current component
    std::size_t i = start;
    for (; i < s.size(); ++i) {
        char32_t c = s[i];
        char32_t next = i + 1 < s.size() ? s[i + 1] : 0;
        if (c == U'\n' || c == U'\r' || c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'`' ||
            c == U'}')
            break;
        if (c == U',' && next == U' ') break;
        // A colon and a space end the path, except right after its first character, where the
        // colon belongs to a drive letter.
        if (c == U':' && next == U' ' && i != start + 1) break;
        if (c == U' ') {
            if (next == U'(') break;
            std::u32string_view comp = s.substr(component, i - component);
            auto dot = comp.rfind(U'.');
            // A dot in first place marks a hidden name such as ".config", not an ending.
            if (dot != std::u32string_view::npos && dot != 0) {
                std::u32string_view ext = comp.substr(dot + 1);
                bool ext_ok = !ext.empty() && ext.size() <= 5;
                for (char32_t e : ext)
                    if (!is_ascii_alnum(e)) ext_ok = false;
                if (ext_ok) break;
            }
            continue;
        }
        // The new component starts after the separator, so a dot in a folder name is not taken for
        // the ending of the file.
        if (c == U'/' || c == U'\\') {
            ++separators;
            component = i + 1;
        }
    }
    return {i, separators >= 2};
}

// Takes a whole name, not just its ending. Closing punctuation is cut first, so "clip.MP4),"
// matches, while a bare ".mp4" does not because nothing stands before the dot.
bool is_media_extension(std::string_view text) {
    while (!text.empty()) {
        char c = text.back();
        if (c == ')' || c == ',' || c == '.' || c == ':' || c == ';' || c == ']') text.remove_suffix(1);
        else break;
    }
    auto dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext = ascii_lower(text.substr(dot + 1));
    for (auto known : kMediaExtensions)
        if (ext == known) return true;
    return false;
}

// Cuts from both ends only; a word without token characters gives an empty string.
std::string token_trim(std::string_view word) {
    std::size_t b = 0;
    std::size_t e = word.size();
    while (b < e && !is_token_char(word[b])) ++b;
    while (e > b && !is_token_char(word[e - 1])) --e;
    return std::string(word.substr(b, e - b));
}

std::string scrub_text(std::string_view text, std::size_t limit) {
    std::string homed = replace_home(text);
    // Paths go first: a quoted "/a/b c" ends at its closing quote and becomes "<path>", which the
    // quote pass then leaves alone.
    std::u32string chars = replace_quoted(replace_paths(decode_utf8(homed)));
    std::string joined;
    std::size_t i = 0;
    while (i < chars.size()) {
        while (i < chars.size() && is_unicode_space(chars[i])) ++i;
        std::size_t b = i;
        while (i < chars.size() && !is_unicode_space(chars[i])) ++i;
        // Only trailing space was left, so no word follows. Runs of space and line breaks come out
        // as one blank.
        if (i == b) break;
        if (!joined.empty()) joined.push_back(' ');
        joined += replace_word(encode_utf8(std::u32string_view(chars).substr(b, i - b)));
    }
    // Shortening comes last so that a long token cannot be cut below the length at which
    // replace_word recognizes it.
    return truncate_chars(joined, limit);
}

}  // namespace qrv::telemetry

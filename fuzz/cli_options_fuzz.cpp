// qrv_cli's upscale options: the input is the command line's words separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

// Each input is tried two ways: all its words together as an upscale command line, then word by
// word through the number and provider parsers. Results are dropped, since only a crash or
// sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t start = 0;
    // The loop runs one past the end to close the last word: "a", NUL, "b" gives two words, empty
    // input one empty word.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            words.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    (void)qrv::cli::parse_upscale_options(words);
    for (const auto& word : words) {
        (void)qrv::cli::parse_u64(word);
        (void)qrv::cli::parse_u32(word);
        (void)qrv::cli::provider_code(word);
    }
    return 0;
}

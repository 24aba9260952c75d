/*
 * Converts command words into typed option values without looking at files or models.
 * parse_upscale_options walks the words once, leaving numbers to parse_u64 and parse_u32 and
 * provider names to provider_code. The first bad word ends the parse with an Invalid error.
 * Whether the required options are present is left to cmd_upscale, because a catalogue name can
 * still supply the model path.
 */
#include "cli/options.h"

namespace qrv::cli {
namespace {
Error fail(std::string message) { return make_error(ErrorCode::Invalid, std::move(message)); }
}  // namespace

Result<std::uint64_t> parse_u64(std::string_view text) {
    // One sign is dropped: "+5" gives 5, "++5" fails on the second sign, and "+" alone is reported
    // as empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::uint64_t value = 0;
    // Remembered rather than returned at once, so that a bad character further on is reported in
    // preference to the size.
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a next digit of 5 gives exactly the maximum and passes, while 6 sets
        // the flag.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else value = value * 10 + digit;
    }
    if (overflow) return fail("number too large to fit in target type");
    return value;
}

Result<std::uint32_t> parse_u32(std::string_view text) {
    auto value = parse_u64(text);
    if (!value) return value.error();
    if (*value > std::numeric_limits<std::uint32_t>::max()) return fail("number too large to fit in target type");
    return static_cast<std::uint32_t>(*value);
}

std::optional<ProviderCode> provider_code(std::string_view name) {
    // Names match exactly, so "CUDA" in capitals gives nothing and the parser reports an unknown
    // ep.
    if (name == "auto" || name == "directml" || name == "dml") return ProviderCode{2};
    if (name == "coreml") return ProviderCode{0};
    if (name == "cuda") return ProviderCode{3};
    if (name == "cpu") return ProviderCode{4};
    return std::nullopt;
}

Result<ParsedUpscale> parse_upscale_options(const std::vector<std::string>& words) {
    ParsedUpscale parsed;
    UpscaleOptions& o = parsed.options;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--fgnet") {
            o.fgnet = true;
            continue;
        }
        // Seen only where an option is expected: in "-i -h" the second word is the input's name.
        // An error in an earlier word is returned before help is noticed.
        if (word == "-h" || word == "--help") {
            parsed.help = true;
            return parsed;
        }
        // Must agree with the chain of branches below. A name listed here without a branch would
        // be accepted and its value dropped.
        static const char* const kValued[] = {"-m", "--model-name", "--model", "-i", "-o", "--scale", "--tile",
                                              "--overlap", "--ep", "--codec", "--quality", "--max-frames",
                                              "--max-area", "--div"};
        bool known = false;
        for (const char* name : kValued) known = known || word == name;
        if (!known) return fail("unknown option: " + word);
        if (i + 1 >= words.size()) return fail("missing value for " + word);
        // Takes the next word whatever it looks like, so a value may begin with a dash.
        const std::string& value = words[++i];

        // The field is written only after the number has parsed, so a failure leaves its default
        // in place.
        auto set_u64 = [&](std::uint64_t& field) -> Status {
            auto n = parse_u64(value);
            if (!n) return n.error();
            field = *n;
            return {};
        };
        auto set_opt_u64 = [&](std::optional<std::uint64_t>& field) -> Status {
            auto n = parse_u64(value);
            if (!n) return n.error();
            field = *n;
            return {};
        };
        // Starts as success; branches that only store text leave it so and pass the check after
        // the chain.
        Status status;
        if (word == "-m" || word == "--model-name") parsed.catalogue_id = value;
        else if (word == "--model") o.model_path = value;
        else if (word == "-i") o.input = value;
        else if (word == "-o") o.output = value;
        else if (word == "--scale") status = set_u64(o.scale);
        else if (word == "--overlap") status = set_u64(o.overlap);
        else if (word == "--max-frames") status = set_u64(o.max_frames);
        else if (word == "--max-area") status = set_opt_u64(o.max_area);
        else if (word == "--div") status = set_u64(o.div);
        else if (word == "--codec") o.codec = value;
        else if (word == "--tile") {
            // "512x256" gives 512 by 256 and "512" gives a square. "512x" fails as an empty
            // number, and "1x2x3" fails because everything after the first x must be one number.
            const auto x = value.find('x');
            auto w = parse_u64(x == std::string::npos ? std::string_view(value) : std::string_view(value).substr(0, x));
            if (!w) return w.error();
            auto h = x == std::string::npos ? w : parse_u64(std::string_view(value).substr(x + 1));
            if (!h) return h.error();
            // Stored only when both sides have parsed, so the two fields are either both set or
            // both empty.
            o.tile_w = *w;
            o.tile_h = *h;
        } else if (word == "--ep") {
            auto code = provider_code(value);
            if (!code) return fail("unknown ep: " + value);
            o.ep = *code;
        } else if (word == "--quality") {
            auto q = parse_u32(value);
            if (!q) return q.error();
            if (*q < 1 || *q > 100) return fail("--quality must be 1-100");
            o.quality = *q;
        }
        if (!status) return status.error();
    }
    return parsed;
}

}  // namespace qrv::cli

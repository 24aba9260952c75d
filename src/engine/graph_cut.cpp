/*
 * Cuts a serialized ONNX model by copying protobuf fields instead of decoding the model into
 * objects. rewrite_flow_outputs walks the model's top-level fields and hands the graph field to
 * rewrite_graph, which sorts nodes, initializers and the rest into lists of views and joins them
 * into a new graph. Those views point into the caller's bytes, which must stay in place until the
 * result is built. A malformed field met on the walk makes the whole call return nothing.
 */
#include "engine/graph_cut.h"

#include <vector>

namespace qrv::engine {
namespace {

constexpr std::uint64_t kWireVarint = 0;
constexpr std::uint64_t kWireFixed64 = 1;
constexpr std::uint64_t kWireBytes = 2;
constexpr std::uint64_t kWireFixed32 = 5;

// One field of a message: its number, wire type, raw bytes [begin, end) and, for wire type 2,
// its content [content_begin, end).
struct Field {
    std::uint64_t number = 0;
    std::uint64_t wire_type = 0;
    std::size_t begin = 0;
    std::size_t content_begin = 0;
    std::size_t end = 0;
};

// Reads the field at `pos`, which must lie before `end`. Nothing on a malformed field.
std::optional<Field> read_field(std::string_view bytes, std::size_t pos, std::size_t end) {
    const auto tag = read_varint(bytes, pos, end);
    if (!tag) return std::nullopt;
    Field field;
    // A tag holds the field number above its low three bits: 0x3A is 58, so the number is 58 >> 3
    // = 7 and the wire type is 58 & 7 = 2.
    field.number = tag->value >> 3;
    field.wire_type = tag->value & 7;
    field.begin = pos;
    std::size_t at = tag->next;
    switch (field.wire_type) {
    case kWireVarint: {
        const auto v = read_varint(bytes, at, end);
        if (!v) return std::nullopt;
        at = v->next;
        break;
    }
    case kWireFixed64:
        // `at` is at most `end` after a successful varint read, so the unsigned subtraction cannot
        // wrap.
        if (end - at < 8) return std::nullopt;
        at += 8;
        break;
    case kWireFixed32:
        if (end - at < 4) return std::nullopt;
        at += 4;
        break;
    case kWireBytes: {
        const auto length = read_varint(bytes, at, end);
        if (!length) return std::nullopt;
        at = length->next;
        // Compares with the bytes left because at + length could wrap for a huge length. Passing
        // this test also makes the cast below lossless.
        if (length->value > end - at) return std::nullopt;
        field.content_begin = at;
        at += static_cast<std::size_t>(length->value);
        break;
    }
    // Other wire types have no length rule here, so the position of the next field would be
    // unknown.
    default:
        return std::nullopt;
    }
    // For the other wire types the content range is empty and sits at the field's end.
    field.content_begin = field.wire_type == kWireBytes ? field.content_begin : at;
    field.end = at;
    return field;
}

std::string_view raw(std::string_view bytes, const Field& f) { return bytes.substr(f.begin, f.end - f.begin); }
std::string_view content(std::string_view bytes, const Field& f) {
    return bytes.substr(f.content_begin, f.end - f.content_begin);
}

// Walks every field of the message in [begin, end); `visit` returns false to stop with failure.
template <typename Visit>
bool for_each_field(std::string_view bytes, std::size_t begin, std::size_t end, Visit&& visit) {
    // Each field takes at least its tag byte, so the walk advances and ends. An empty range
    // succeeds without a visit.
    std::size_t pos = begin;
    while (pos < end) {
        const auto field = read_field(bytes, pos, end);
        if (!field || !visit(*field)) return false;
        pos = field->end;
    }
    return true;
}

// Views into the model bytes: the whole field for copying, and the input names that decide which
// initializers stay.
struct Node {
    std::string_view raw;
    std::vector<std::string_view> inputs;
    bool makes_flow = false;
    bool makes_mask = false;
};

std::optional<Node> read_node(std::string_view bytes, const Field& f) {
    Node node;
    node.raw = raw(bytes, f);
    const bool ok = for_each_field(bytes, f.content_begin, f.end, [&](const Field& inner) {
        if (inner.wire_type != kWireBytes) return true;
        if (inner.number == 1) node.inputs.push_back(content(bytes, inner));
        if (inner.number == 2) {
            const auto name = content(bytes, inner);
            // Combined with the earlier value because a node may have several outputs, each in a
            // field of its own.
            node.makes_flow = node.makes_flow || name == kFlowOutputName;
            node.makes_mask = node.makes_mask || name == kMaskOutputName;
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return node;
}

struct Initializer {
    std::string_view raw;
    std::string_view name;
};

std::optional<Initializer> read_initializer(std::string_view bytes, const Field& f) {
    Initializer init;
    init.raw = raw(bytes, f);
    bool named = false;
    const bool ok = for_each_field(bytes, f.content_begin, f.end, [&](const Field& inner) {
        if (!named && inner.number == 8 && inner.wire_type == kWireBytes) {
            init.name = content(bytes, inner);
            named = true;
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return init;
}

// The graph's new content, or nothing when the cut does not apply.
std::optional<std::string> rewrite_graph(std::string_view bytes, std::size_t begin, std::size_t end) {
    std::vector<Node> nodes;
    std::vector<Initializer> initializers;
    std::vector<std::string_view> others;
    bool flow_kept = false;
    bool mask_seen = false;
    const bool ok = for_each_field(bytes, begin, end, [&](const Field& f) {
        if (f.wire_type == kWireBytes && f.number == 1) {
            // ONNX lists nodes in topological order, so no kept node needs one that comes after
            // the flow's node. Skipped nodes are not parsed at all.
            if (flow_kept) return true;  // after the flow: cut away
            auto node = read_node(bytes, f);
            if (!node) return false;
            mask_seen = mask_seen || node->makes_mask;
            flow_kept = node->makes_flow;
            nodes.push_back(std::move(*node));
        } else if (f.wire_type == kWireBytes && f.number == 5) {
            auto init = read_initializer(bytes, f);
            if (!init) return false;
            initializers.push_back(*init);
        } else if (f.wire_type == kWireBytes && f.number == 12) {
            // the old outputs are replaced below
        } else {
            others.push_back(raw(bytes, f));
        }
        return true;
    });
    // The mask has to come from the flow's node or an earlier one; a mask made only later is cut
    // away, and the new graph could not name it as an output.
    if (!ok || !flow_kept || !mask_seen) return std::nullopt;

    std::string out;
    // Fields are regrouped by number, which protobuf readers accept. Order within one number is
    // kept, and for nodes that order carries meaning.
    for (const auto& node : nodes) out += node.raw;
    for (const auto& init : initializers) {
        bool used = false;
        for (const auto& node : nodes) {
            for (const auto& input : node.inputs) used = used || input == init.name;
        }
        if (used) out += init.raw;
    }
    for (const auto& other : others) out += other;
    // Flow before mask: run_frame_pair_two_outputs reads its results by position.
    append_bytes_field(out, 12, output_value_info(kFlowOutputName));
    append_bytes_field(out, 12, output_value_info(kMaskOutputName));
    return out;
}

// Low seven bits first, with the top bit set while more follow: 300 becomes 0xAC 0x02. Zero still
// writes one byte.
void append_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

}  // namespace

std::optional<Varint> read_varint(std::string_view bytes, std::size_t pos, std::size_t end) {
    if (end > bytes.size()) end = bytes.size();
    std::uint64_t value = 0;
    // Ten groups of seven bits cover 64 bits. The tenth is shifted by 63, so only its lowest bit
    // reaches the value.
    for (int i = 0; i < 10; ++i) {
        if (pos >= end) return std::nullopt;
        const auto byte = static_cast<std::uint8_t>(bytes[pos++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return Varint{value, pos};
    }
    return std::nullopt;
}

void append_bytes_field(std::string& out, std::uint32_t field, std::string_view content) {
    append_varint(out, static_cast<std::uint64_t>(field) * 8 + kWireBytes);
    append_varint(out, content.size());
    out.append(content);
}

std::string output_value_info(std::string_view name) {
    // ValueInfoProto{name, type: TypeProto{tensor_type{elem_type FLOAT, shape{4 empty dims}}}}
    static constexpr unsigned char kType[] = {0x12, 0x0E, 0x0A, 0x0C, 0x08, 0x01, 0x12, 0x08,
                                              0x0A, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x0A, 0x00};
    std::string out;
    append_bytes_field(out, 1, name);
    // The explicit size is needed because the bytes contain zeros, where a C string would end.
    out.append(reinterpret_cast<const char*>(kType), sizeof kType);
    return out;
}

std::optional<std::string> rewrite_flow_outputs(std::string_view model) {
    std::string out;
    out.reserve(model.size());
    bool graph_rewritten = false;
    const bool ok = for_each_field(model, 0, model.size(), [&](const Field& f) {
        if (f.number == 7 && f.wire_type == kWireBytes) {
            auto graph = rewrite_graph(model, f.content_begin, f.end);
            if (!graph) return false;
            // The graph's length prefix is written anew, since the cut changes its size; copying
            // the old one would misplace every later field.
            append_bytes_field(out, 7, *graph);
            graph_rewritten = true;
        } else {
            out += raw(model, f);
        }
        return true;
    });
    if (!ok || !graph_rewritten) return std::nullopt;
    return out;
}

}  // namespace qrv::engine

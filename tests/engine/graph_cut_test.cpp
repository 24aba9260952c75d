// Wire-format tests of the interpolation model's graph cut. Self-contained (no model files), so the
// same file also runs under AddressSanitizer and UBSan in qrv_graph_cut_asan_tests.
#include "engine/graph_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrv::engine {
namespace {

// Protobuf's variable-length integer: seven bits per byte, lowest first, with the top bit set
// while more follow. 300 becomes 0xAC 0x02, since 300 & 0x7F = 0x2C and 300 >> 7 = 2. Zero still
// takes one byte.
std::string varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}
std::string bytes_field(std::uint32_t field, std::string_view content) {
    std::string out;
    append_bytes_field(out, field, content);
    return out;
}
// A tag is the field number times 8 plus the wire type, which is 0 for varints.
std::string varint_field(std::uint32_t field, std::uint64_t v) { return varint(field * 8ull) + varint(v); }

// Returns the node already wrapped as field 1 of a graph, so results can be joined by plain
// concatenation.
std::string node(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                 const std::string& op = "Add") {
    std::string n;
    for (const auto& i : inputs) n += bytes_field(1, i);
    for (const auto& o : outputs) n += bytes_field(2, o);
    n += bytes_field(4, op);  // op_type
    return bytes_field(1, n);
}
std::string initializer(const std::string& name) {
    // dims, data_type, name, raw_data
    return bytes_field(5, varint_field(1, 1) + varint_field(2, 1) + bytes_field(8, name) + bytes_field(9, "\0\0\x80?"));
}
std::string graph_output(const std::string& name) { return bytes_field(12, bytes_field(1, name)); }

// A graph in pieces, so that a test can replace one part and build its expected bytes from the
// others. By default it has the flow node but no mask node; standard_graph adds that. bytes()
// joins the parts in the order in which the rewrite will meet them.
struct Graph {
    std::string nodes_before;  // before the flow node
    std::string flow_node = node({"x", "flow_offset"}, {"add_2239"});
    // Lies past the cut: this node, and post_weight with it, must be missing from the result.
    std::string nodes_after = node({"add_2239", "post_weight"}, {"output"});
    std::string initializers = initializer("flow_offset") + initializer("post_weight");
    std::string others = bytes_field(2, "g") + bytes_field(11, "input-x");  // name, an input
    std::string outputs = graph_output("output");

    std::string bytes() const { return nodes_before + flow_node + nodes_after + initializers + others + outputs; }
};
Graph standard_graph() {
    Graph g;
    // The mask tensor has to be produced before the flow node, or the cut would remove it.
    g.nodes_before = node({"x", "y"}, {"slice_85"}, "Slice");
    return g;
}
const std::string kModelHead = varint_field(1, 8) + bytes_field(2, "qorvin-tests");  // ir_version, producer
const std::string kModelTail = bytes_field(8, varint_field(2, 13));                   // opset_import

// The graph sits between other model fields, so tests can see that those on both sides are copied
// unchanged.
std::string model(const std::string& graph) { return kModelHead + bytes_field(7, graph) + kModelTail; }

TEST(ReadVarint, DecodesAndStopsAtTheEnd) {
    struct Case {
        std::string bytes;
        std::size_t end;
        std::optional<std::uint64_t> value;
        std::size_t next;
    };
    // Ten bytes are the limit: nine carry 63 bits and the tenth the last one, so a tenth byte that
    // announces another is an error. The zero byte needs an explicit length, as a plain literal
    // would end there. `next` is compared only when a value was read, so the 0 beside a nullopt
    // means nothing.
    const std::vector<Case> cases = {
        {std::string("\x00", 1), 1, 0, 1},
        {"\x7f", 1, 127, 1},
        {"\xac\x02", 2, 300, 2},
        {"\xac\x02", 1, std::nullopt, 0},  // runs past its range
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10, 0xFFFFFFFFFFFFFFFFull, 10},
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x01", 11, std::nullopt, 0},  // 10th byte continues
        {"", 0, std::nullopt, 0},
        {"\x05", 99, 5, 1},  // an end beyond the bytes is cut to the bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // The range end is separate from the string's length, which lets a nested field be read
        // without running into its parent's bytes.
        const auto got = read_varint(c.bytes, 0, c.end);
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (got) {
            EXPECT_EQ(got->value, *c.value);
            EXPECT_EQ(got->next, c.next);
        }
    }
}

TEST(OutputValueInfo, IsTheFixedFloatTensorOfFourDims) {
    const std::string info = output_value_info("add_2239");
    const std::string expected = std::string("\x0A\x08", 2) + "add_2239" +
                                 std::string("\x12\x0E\x0A\x0C\x08\x01\x12\x08\x0A\x00\x0A\x00\x0A\x00\x0A\x00", 16);
    // 2 bytes in front of the name, 8 for the name and 16 after it. The explicit lengths in the
    // expected value are needed because the bytes contain zeros.
    EXPECT_EQ(info.size(), 26u);
    EXPECT_EQ(info, expected);
}

TEST(RewriteFlowOutputs, CutsAfterTheFlowAndListsTheTwoOutputs) {
    const Graph g = standard_graph();
    const auto cut = rewrite_flow_outputs(model(g.bytes()));
    ASSERT_TRUE(cut.has_value());
    // Nodes up to the flow, the initializer a kept node uses, the other fields, the two outputs.
    const std::string graph = g.nodes_before + g.flow_node + initializer("flow_offset") + g.others +
                              bytes_field(12, output_value_info("add_2239")) +
                              bytes_field(12, output_value_info("slice_85"));
    // Comparing whole models also checks the lengths: the graph got shorter, so its length prefix
    // must be written anew. The old output entry is gone and the two new ones stand at the end,
    // flow before mask.
    EXPECT_EQ(*cut, model(graph));
}

TEST(RewriteFlowOutputs, KeepsOtherFieldsInOrderAndWithAnyWireType) {
    Graph g = standard_graph();
    // A field 1 with wire type 0 and field 5 with wire type 5 are not nodes or initializers.
    g.others = varint_field(1, 7) + bytes_field(2, "name") + varint(5 * 8 + 5) + "\x01\x02\x03\x04" +
               varint(12 * 8 + 1) + "12345678";
    const auto cut = rewrite_flow_outputs(model(g.bytes()));
    ASSERT_TRUE(cut.has_value());
    // Searching for the fields as one string shows that they kept their order and still follow
    // each other directly.
    EXPECT_NE(cut->find(g.others), std::string::npos);
    EXPECT_EQ(cut->substr(0, kModelHead.size()), kModelHead);
    EXPECT_EQ(cut->substr(cut->size() - kModelTail.size()), kModelTail);
}

TEST(RewriteFlowOutputs, GivesNothingForModelsOfAnotherShape) {
    Graph mask_after = standard_graph();
    mask_after.nodes_before.clear();
    // The mask now comes from a node that uses the flow, so no cut right after the flow can keep
    // both.
    mask_after.nodes_after = node({"add_2239"}, {"slice_85"}) + mask_after.nodes_after;
    Graph no_mask = standard_graph();
    no_mask.nodes_before = node({"x"}, {"other"});
    Graph no_flow = standard_graph();
    // One digit off: the tensor name has to match exactly.
    no_flow.flow_node = node({"x"}, {"add_2238"});
    // In the wrong wire type case, field 7 holds the number 3 and not a nested message, so it does
    // not count as a graph.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mask after the flow", model(mask_after.bytes())},
        {"no mask", model(no_mask.bytes())},
        {"no flow", model(no_flow.bytes())},
        {"no graph", kModelHead + kModelTail},
        {"empty", ""},
        {"graph with the wrong wire type", kModelHead + varint_field(7, 3) + kModelTail},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(rewrite_flow_outputs(bytes).has_value());
    }
}

TEST(RewriteFlowOutputs, MalformedBytesGiveNothing) {
    const std::string good = model(standard_graph().bytes());
    // A tag such as 0x3A is 7 * 8 + 2, the graph field with a length; the first such case promises
    // 5 bytes and has 2. The far length is 2^63 - 1, so the bounds check must hold without
    // overflow. Damage after a good graph also counts, which means the model is read to its end
    // before a result is given. Some literals are split because a following letter from a to f
    // would be taken into the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"varint of 11 bytes", std::string(10, '\x80') + "\x01"},
        {"tag runs past the end", "\x80"},
        {"varint value runs past the end", "\x08\x80"},
        {"length runs past the end", "\x3A\x05\x0A\x00"},
        {"length far past the end", "\x3A\xff\xff\xff\xff\xff\xff\xff\xff\x7f"},
        {"fixed64 cut short", "\x09\x01\x02\x03"},
        {"fixed32 cut short", "\x0D\x01\x02"},
        {"wire type 3", "\x0B"},
        {"wire type 4", "\x0C"},
        {"wire type 6", "\x0E"},
        {"wire type 7", "\x0F"},
        {"good model with a wire type 3 after it", good + "\x0B"},
        {"good model with a truncated field after it", good + "\x12\x05" "ab"},
        {"node with a length past its node", model(bytes_field(1, "\x0A\x09" "add_2239") + standard_graph().bytes())},
        {"initializer with a bad wire type", model(bytes_field(5, "\x0F") + standard_graph().bytes())},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(rewrite_flow_outputs(bytes).has_value());
    }
}

TEST(RewriteFlowOutputs, EveryTruncationAndByteFlipIsHandled) {
    const std::string good = model(standard_graph().bytes());
    // Without this check, a base model that is itself refused would let the loops below pass
    // without testing much.
    ASSERT_TRUE(rewrite_flow_outputs(good).has_value());
    for (std::size_t n = 0; n < good.size(); ++n) {
        // A prefix can be a shorter well-formed message, but never one that still holds the graph.
        const std::string prefix = good.substr(0, n);
        const auto cut = rewrite_flow_outputs(prefix);
        // Up to this length the prefix holds no byte of the graph, so there is nothing to cut.
        // Longer prefixes only have to be handled without a crash.
        if (n <= kModelHead.size()) {
            EXPECT_FALSE(cut.has_value()) << n;
        }
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        // As a tag, 0x0F is the unsupported wire type 7; 0x80 and 0xFF announce another varint
        // byte; 0x00 and 0x7F turn a one-byte length into none or 127. Each value is tried at
        // every position, so tags, lengths and names are all hit.
        for (const int value : {0x00, 0x0F, 0x7F, 0x80, 0xFF}) {
            std::string flipped = good;
            flipped[i] = static_cast<char>(value);
            (void)rewrite_flow_outputs(flipped);  // must neither crash nor read out of bounds
        }
    }
}

}  // namespace
}  // namespace qrv::engine

#pragma once
// Cuts the interpolation model's graph so that it ends at its optical flow ("add_2239") and blend
// mask ("slice_85"), working directly on the ONNX protocol buffers wire format. Pure functions on
// bytes: no library, no allocation beyond the result, every length checked against its range.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::engine {

// The two inner tensors the flow path takes as the model's outputs, in this order.
inline constexpr std::string_view kFlowOutputName = "add_2239";
inline constexpr std::string_view kMaskOutputName = "slice_85";

struct Varint {
    std::uint64_t value = 0;
    std::size_t next = 0;  // position just after the varint
};

// Little-endian base-128 varint of at most 10 bytes starting at `pos`, not reading at or beyond
// `end` (which must not exceed bytes.size()). Nothing when it runs past `end` or its 10th byte
// still has the continuation bit.
[[nodiscard]] std::optional<Varint> read_varint(std::string_view bytes, std::size_t pos, std::size_t end);

// Appends field `field` (wire type 2): tag varint, length varint, content.
void append_bytes_field(std::string& out, std::uint32_t field, std::string_view content);

// A graph output description for a float tensor of four unnamed dimensions. The name must be
// 8 bytes long (both cut outputs are); the result is 26 bytes.
[[nodiscard]] std::string output_value_info(std::string_view name);

// The model with its graph cut after the node producing "add_2239" and with exactly the outputs
// "add_2239" and "slice_85"; initializers only dropped nodes used go too, every other field is
// copied byte for byte. Nothing when the bytes are not a well-formed message, have no graph, or
// no kept node produces one of the two tensors. Pure and thread-safe.
[[nodiscard]] std::optional<std::string> rewrite_flow_outputs(std::string_view model);

}  // namespace qrv::engine

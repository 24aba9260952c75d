"""Stand-in recurrent upscalers (architecture "fgnet"), built only from Slice/Concat/Transpose/DepthToSpace so
that every output value is an exact copy of one input value.

Input  "input":  [1, T, T, C] channels-last, C = 3*s*s + 6; per pixel the channels are
                 0..2 current frame RGB, 3..5 previous frame RGB,
                 6..C-1 the previous output's s x s block of that pixel: channel 6 + 3*(dy*s + dx) + k.
Output "output": [1, T*s, T*s, 3] channels-last.

What each model outputs, for output row R, column X, colour k (r = R // s, c = X // s, dy = R % s, dx = X % s):
  recurrent_current_xS   input[r, c, k]                         nearest-neighbour upscale of the current frame
  recurrent_previous_xS  input[r, c, 3 + k]                     nearest-neighbour upscale of the previous frame
  recurrent_feedback_xS  input[r, c, 6 + 3*(dy*s + dx) + k]     the previous output, unpacked again
Through the engine: "current" gives the nearest upscale of each frame, "previous" the nearest upscale of
the frame before (the first frame's own on frame 0), "feedback" repeats the first frame's bilinear seed
on every frame (so any mistake in the packing order shows up as scrambled pixels).

The tile side T is a free dimension named "T" (the recurrent engine passes no overrides; ONNX Runtime
takes the size from the input). The "_t32" variants fix T = 32 for tests of the shape contract.
"""
import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def _const(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def recurrent(scale, source, tile=None):
    channels = 3 * scale * scale + 6

    def build():
        side = tile if tile is not None else "T"
        out_side = tile * scale if tile is not None else None
        x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, side, side, channels])
        y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, out_side, out_side, 3])
        first = {"current": 0, "previous": 3, "feedback": 6}[source]
        last = first + (3 * scale * scale if source == "feedback" else 3)
        inits = [_const("starts", [first]), _const("ends", [last]), _const("axes", [3])]
        nodes = [helper.make_node("Slice", ["input", "starts", "ends", "axes"], ["picked"])]
        packed = "picked"
        if source != "feedback":
            # The same pixel in every position of its s x s block.
            nodes.append(helper.make_node("Concat", ["picked"] * (scale * scale), ["repeated"], axis=3))
            packed = "repeated"
        nodes += [
            helper.make_node("Transpose", [packed], ["planar"], perm=[0, 3, 1, 2]),
            # DCR: input channel (dy*s + dx)*3 + k goes to block position (dy, dx), colour k.
            helper.make_node("DepthToSpace", ["planar"], ["big"], blocksize=scale, mode="DCR"),
            helper.make_node("Transpose", ["big"], ["output"], perm=[0, 2, 3, 1]),
        ]
        name = f"recurrent_{source}_x{scale}" + (f"_t{tile}" if tile else "")
        graph = helper.make_graph(nodes, name, [x], [y], inits)
        return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    return build


MODELS = {}
for _scale in (2, 4):
    for _source in ("current", "previous", "feedback"):
        MODELS[f"recurrent_{_source}_x{_scale}"] = recurrent(_scale, _source)
    MODELS[f"recurrent_current_x{_scale}_t32"] = recurrent(_scale, "current", 32)
    MODELS[f"recurrent_feedback_x{_scale}_t32"] = recurrent(_scale, "feedback", 32)

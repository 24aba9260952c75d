"""Stand-ins for frame interpolation and face recovery.

Interpolators: inputs "img0", "img1" [1,3,H,W] and "timestep" [1,1,1,1].
  interp_linear       output = img0 * (1 - t) + img1 * t, nothing else in the graph.
  interp_flow         the same output, but computed after inner tensors "slice_85" (mask logits =
                      4 * (img0.R - img1.R)) and "add_2239" (flow, constant per plane: FLOW_OFFSETS).
  interp_flow_nomask  interp_flow without "slice_85": the graph cut does not apply.
  interp_short        direct path whose output holds one row only (too short).
  interp_flow_short   flow model whose "add_2239" holds one row only (too short).
Face detector (input [1,3,h,w], B,G,R 0..255; outputs for stride 8 only):
  face_detector_blue  the top-left 8x8 cell of a blue square aligned to the 8-pixel grid scores 1;
                      its box is the 32x32 square starting there; landmarks at FACE_LANDMARK_CELLS.
  face_detector_blue_flat  the same with all five landmarks on one point (no alignment exists).
Restorers (input [1,3,512,512] in -1..1):
  face_restorer_const output the constant colour RESTORER_COLOUR (-1..1) everywhere.
  face_restorer_short the same with half the rows.
"""
import math

import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
FLOW_OFFSETS = [1.5, -0.5, -2.0, 0.75]
MASK_GAIN = 4.0
# Landmark offsets in 8-pixel cells from the top-left cell of the square: eyes, nose, mouth corners.
FACE_LANDMARK_CELLS = [1.2, 1.4, 2.8, 1.4, 2.0, 2.2, 1.4, 3.0, 2.6, 3.0]
RESTORER_COLOUR = [1.0, -1.0, 0.0]


def _const(name, values, shape=None):
    array = np.array(values, dtype=np.float32)
    if shape is not None:
        array = array.reshape(shape)
    return numpy_helper.from_array(array, name)


def _ints(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def _pair_inputs():
    return [
        helper.make_tensor_value_info("img0", TensorProto.FLOAT, [1, 3, "H", "W"]),
        helper.make_tensor_value_info("img1", TensorProto.FLOAT, [1, 3, "H", "W"]),
        helper.make_tensor_value_info("timestep", TensorProto.FLOAT, [1, 1, 1, 1]),
    ]


def _blend_nodes(out):
    """out = img0 * (1 - t) + img1 * t"""
    return [
        helper.make_node("Sub", ["one", "timestep"], ["one_minus_t"]),
        helper.make_node("Mul", ["img0", "one_minus_t"], ["part0"]),
        helper.make_node("Mul", ["img1", "timestep"], ["part1"]),
        helper.make_node("Add", ["part0", "part1"], [out]),
    ]


def _model(nodes, name, inputs, outputs, initializers):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="qorvin-tests")


def interp_linear():
    out = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "H", "W"])
    return _model(_blend_nodes("output"), "interp_linear", _pair_inputs(), [out], [_const("one", 1.0)])


def _flow_model(with_mask, short_flow=False):
    def build():
        nodes = []
        inits = [_const("flow_offset", FLOW_OFFSETS, [1, 4, 1, 1]), _const("zero", 0.0),
                 _ints("ch0_start", [0]), _ints("ch0_end", [1]), _ints("axis1", [1])]
        if with_mask:
            inits += [_const("mask_gain", MASK_GAIN)]
            nodes += [
                helper.make_node("Sub", ["img0", "img1"], ["diff"]),
                helper.make_node("Mul", ["diff", "mask_gain"], ["diff_gain"]),
                helper.make_node("Slice", ["diff_gain", "ch0_start", "ch0_end", "axis1"], ["slice_85"]),
            ]
        nodes += [
            helper.make_node("Slice", ["img0", "ch0_start", "ch0_end", "axis1"], ["red0"]),
            helper.make_node("Concat", ["red0", "red0", "red0", "red0"], ["red4"], axis=1),
            helper.make_node("Mul", ["red4", "zero"], ["zeros4"]),
        ]
        if short_flow:
            inits += [_ints("row_end", [1]), _ints("axis2", [2])]
            nodes += [
                helper.make_node("Add", ["zeros4", "flow_offset"], ["flow_full"]),
                helper.make_node("Slice", ["flow_full", "ch0_start", "row_end", "axis2"], ["add_2239"]),
            ]
        else:
            nodes += [helper.make_node("Add", ["zeros4", "flow_offset"], ["add_2239"])]
        # Past the cut: the final output, using initializers nothing before the cut uses.
        inits += [_const("one", 1.0), _const("post_zero", 0.0), _ints("ch3_end", [3]), _ints("post_axis", [1])]
        nodes += _blend_nodes("blend")
        nodes += [
            helper.make_node("Slice", ["add_2239", "ch0_start", "ch3_end", "post_axis"], ["flow3"]),
            helper.make_node("Mul", ["flow3", "post_zero"], ["flow3_zero"]),
            helper.make_node("Add", ["blend", "flow3_zero"], ["output"]),
        ]
        out = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "H", "W"])
        return _model(nodes, "interp_flow", _pair_inputs(), [out], inits)
    return build


def interp_short():
    inits = [_const("one", 1.0), _ints("row_start", [0]), _ints("row_end", [1]), _ints("axis2", [2])]
    nodes = _blend_nodes("blend") + [helper.make_node("Slice", ["blend", "row_start", "row_end", "axis2"], ["output"])]
    out = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, 1, "W"])
    return _model(nodes, "interp_short", _pair_inputs(), [out], inits)


def _face_detector_blue(landmark_cells):
    def build():
        x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])
        cells = [(0, 1, "chan_b"), (1, 2, "chan_g"), (2, 3, "chan_r")]
        inits = [_const("inv255", 1.0 / 255.0), _const("zero", 0.0), _const("one", 1.0), _ints("axis1", [1]),
                 _ints("pad_left", [0, 0, 0, 1, 0, 0, 0, 0]), _ints("pad_top", [0, 0, 1, 0, 0, 0, 0, 0]),
                 _ints("drop_last_start", [0]), _ints("drop_last_end", [-1]), _ints("axis2", [2]), _ints("axis3", [3]),
                 _const("bbox_const", [2.0, 2.0, math.log(4.0), math.log(4.0)], [1, 4, 1, 1]),
                 _const("kps_const", landmark_cells, [1, 10, 1, 1])]
        nodes = []
        for start, end, name in cells:
            inits += [_ints(name + "_s", [start]), _ints(name + "_e", [end])]
            nodes.append(helper.make_node("Slice", ["input", name + "_s", name + "_e", "axis1"], [name]))
        nodes += [
            helper.make_node("Max", ["chan_g", "chan_r"], ["not_blue"]),
            helper.make_node("Sub", ["chan_b", "not_blue"], ["blue_excess"]),
            helper.make_node("Mul", ["blue_excess", "inv255"], ["blue_scaled"]),
            helper.make_node("Clip", ["blue_scaled", "zero", "one"], ["blue"]),
            helper.make_node("AveragePool", ["blue"], ["cell"], kernel_shape=[8, 8], strides=[8, 8]),
            helper.make_node("Pad", ["cell", "pad_left"], ["cell_pl"]),
            helper.make_node("Slice", ["cell_pl", "drop_last_start", "drop_last_end", "axis3"], ["cell_left"]),
            helper.make_node("Pad", ["cell", "pad_top"], ["cell_pt"]),
            helper.make_node("Slice", ["cell_pt", "drop_last_start", "drop_last_end", "axis2"], ["cell_up"]),
            helper.make_node("Sub", ["one", "cell_left"], ["not_left"]),
            helper.make_node("Sub", ["one", "cell_up"], ["not_up"]),
            helper.make_node("Mul", ["cell", "not_left"], ["corner_l"]),
            helper.make_node("Mul", ["corner_l", "not_up"], ["cls_8"]),
            helper.make_node("Mul", ["cell", "zero"], ["cell_zero"]),
            helper.make_node("Add", ["cell_zero", "one"], ["obj_8"]),
            helper.make_node("Concat", ["cell_zero"] * 4, ["zero4"], axis=1),
            helper.make_node("Add", ["zero4", "bbox_const"], ["bbox_planar"]),
            helper.make_node("Transpose", ["bbox_planar"], ["bbox_8"], perm=[0, 2, 3, 1]),
            helper.make_node("Concat", ["cell_zero"] * 10, ["zero10"], axis=1),
            helper.make_node("Add", ["zero10", "kps_const"], ["kps_planar"]),
            helper.make_node("Transpose", ["kps_planar"], ["kps_8"], perm=[0, 2, 3, 1]),
        ]
        shapes = {"cls_8": [1, 1, "gh", "gw"], "obj_8": [1, 1, "gh", "gw"], "bbox_8": [1, "gh", "gw", 4],
                  "kps_8": [1, "gh", "gw", 10]}
        outs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, shape) for n, shape in shapes.items()]
        return _model(nodes, "face_detector_blue", [x], outs, inits)
    return build


def _restorer(rows):
    def build():
        x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 512, 512])
        y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, rows, 512])
        inits = [_const("zero", 0.0), _const("colour", RESTORER_COLOUR, [1, 3, 1, 1]),
                 _ints("row_start", [0]), _ints("row_end", [rows]), _ints("axis2", [2])]
        nodes = [
            helper.make_node("Mul", ["input", "zero"], ["zeros"]),
            helper.make_node("Add", ["zeros", "colour"], ["full"]),
            helper.make_node("Slice", ["full", "row_start", "row_end", "axis2"], ["output"]),
        ]
        return _model(nodes, "face_restorer", [x], [y], inits)
    return build


MODELS = {
    "interp_linear": interp_linear,
    "interp_flow": _flow_model(True),
    "interp_flow_nomask": _flow_model(False),
    "interp_flow_short": _flow_model(True, short_flow=True),
    "interp_short": interp_short,
    "face_detector_blue": _face_detector_blue(FACE_LANDMARK_CELLS),
    "face_detector_blue_flat": _face_detector_blue([2.0] * 10),
    "face_restorer_const": _restorer(512),
    "face_restorer_short": _restorer(256),
}

"""Stand-ins for the inference-session contract: output types, output order, run failures.

  output_int64        input "input" [1,3,h,w] -> output "output" the same values cast to int64 (not float).
  three_outputs       input "pixels" [1,3,h,w] -> outputs in this model order: "zeta" = x, "alpha" = 2x,
                      "mid" = x + 1 (names out of alphabetical order, the first input not named "input").
  reshape_49          input "input" [1,3,h,w] -> output "output" reshaped to [7,7]: runs only when
                      3*h*w = 49 can never hold, so every run fails inside ONNX Runtime.
  recurrent_short_x2  input "input" [1,T,T,18] -> output "output" [1,1,T,3]: the first row's current-frame
                      pixels only, far fewer values than the [1,2T,2T,3] a recurrent x2 model owes.
"""
import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def _model(nodes, name, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="qorvin-tests")


def output_int64():
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])
    y = helper.make_tensor_value_info("output", TensorProto.INT64, [1, 3, "h", "w"])
    node = helper.make_node("Cast", ["input"], ["output"], to=TensorProto.INT64)
    return _model([node], "output_int64", [x], [y])


def three_outputs():
    x = helper.make_tensor_value_info("pixels", TensorProto.FLOAT, [1, 3, "h", "w"])
    outs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, [1, 3, "h", "w"]) for n in ("zeta", "alpha", "mid")]
    inits = [numpy_helper.from_array(np.array(2.0, dtype=np.float32), "two"),
             numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one")]
    nodes = [helper.make_node("Identity", ["pixels"], ["zeta"]),
             helper.make_node("Mul", ["pixels", "two"], ["alpha"]),
             helper.make_node("Add", ["pixels", "one"], ["mid"])]
    return _model(nodes, "three_outputs", [x], outs, inits)


def reshape_49():
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [7, 7])
    shape = numpy_helper.from_array(np.array([7, 7], dtype=np.int64), "shape")
    node = helper.make_node("Reshape", ["input", "shape"], ["output"])
    return _model([node], "reshape_49", [x], [y], [shape])


def recurrent_short_x2():
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, "T", "T", 18])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "T", 3])
    inits = [numpy_helper.from_array(np.array(v, dtype=np.int64), n) for n, v in
             (("starts", [0, 0]), ("ends", [1, 3]), ("axes", [1, 3]))]
    node = helper.make_node("Slice", ["input", "starts", "ends", "axes"], ["output"])
    return _model([node], "recurrent_short_x2", [x], [y], inits)


MODELS = {
    "output_int64": output_int64,
    "three_outputs": three_outputs,
    "reshape_49": reshape_49,
    "recurrent_short_x2": recurrent_short_x2,
}

"""Stand-in upscalers (architecture "esrgan"): input [1,3,h,w] -> output [1,3,s*h,s*w]."""
import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def _upscaler(name, scale, resize, after=(), constants=()):
    """input [1,3,h,w] -> Resize by `scale` with the `resize` attributes, then the `after` nodes
    (the last one writing "output"; without any the resize writes it)."""
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, None, None])
    scales = numpy_helper.from_array(np.array([1, 1, scale, scale], dtype=np.float32), "scales")
    roi = numpy_helper.from_array(np.array([], dtype=np.float32), "roi")
    resized = "big" if after else "output"
    nodes = [helper.make_node("Resize", ["input", "roi", "scales"], [resized], **resize), *after]
    graph = helper.make_graph(nodes, name, [x], [y], [roi, scales, *constants])
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def upscale_nearest(scale):
    """Architecture "esrgan": input [1,3,h,w] -> output [1,3,s*h,s*w], nearest neighbour."""
    return lambda: _upscaler(f"upscale_nearest_x{scale}", scale,
                             dict(mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor"))


def upscale_linear_stretched(scale):
    """Linear enlargement stretched past 0..1 (x * 1.7 - 0.35): fractional values a blend would round."""
    return lambda: _upscaler(
        f"upscale_linear_x{scale}", scale, dict(mode="linear", coordinate_transformation_mode="half_pixel"),
        after=[helper.make_node("Mul", ["big", "gain"], ["stretched"]),
               helper.make_node("Add", ["stretched", "shift"], ["output"])],
        constants=[numpy_helper.from_array(np.array(1.7, dtype=np.float32), "gain"),
                   numpy_helper.from_array(np.array(-0.35, dtype=np.float32), "shift")])


MODELS = {
    "upscale_linear_x4": upscale_linear_stretched(4),
    "upscale_nearest_x2": upscale_nearest(2),
    "upscale_nearest_x4": upscale_nearest(4),
}

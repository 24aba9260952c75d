"""Stand-in upscalers (architecture "esrgan"): input [1,3,h,w] -> output [1,3,s*h,s*w]."""
import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def upscale_nearest(scale):
    """Architecture "esrgan": input [1,3,h,w] -> output [1,3,s*h,s*w], nearest neighbour."""
    def build():
        x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])
        y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, None, None])
        scales = numpy_helper.from_array(np.array([1, 1, scale, scale], dtype=np.float32), "scales")
        roi = numpy_helper.from_array(np.array([], dtype=np.float32), "roi")
        node = helper.make_node("Resize", ["input", "roi", "scales"], ["output"], mode="nearest",
                                coordinate_transformation_mode="asymmetric", nearest_mode="floor")
        graph = helper.make_graph([node], f"upscale_nearest_x{scale}", [x], [y], [roi, scales])
        return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    return build

def upscale_linear_stretched(scale):
    """Linear enlargement stretched past 0..1 (x * 1.7 - 0.35): fractional values a blend would round."""
    def build():
        x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])
        y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, None, None])
        scales = numpy_helper.from_array(np.array([1, 1, scale, scale], dtype=np.float32), "scales")
        roi = numpy_helper.from_array(np.array([], dtype=np.float32), "roi")
        gain = numpy_helper.from_array(np.array(1.7, dtype=np.float32), "gain")
        shift = numpy_helper.from_array(np.array(-0.35, dtype=np.float32), "shift")
        nodes = [
            helper.make_node("Resize", ["input", "roi", "scales"], ["big"], mode="linear",
                             coordinate_transformation_mode="half_pixel"),
            helper.make_node("Mul", ["big", "gain"], ["stretched"]),
            helper.make_node("Add", ["stretched", "shift"], ["output"]),
        ]
        graph = helper.make_graph(nodes, f"upscale_linear_x{scale}", [x], [y], [roi, scales, gain, shift])
        return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    return build

MODELS = {
    "upscale_linear_x4": upscale_linear_stretched(4),
    "upscale_nearest_x2": upscale_nearest(2),
    "upscale_nearest_x4": upscale_nearest(4),
}

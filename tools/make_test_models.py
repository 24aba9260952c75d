#!/usr/bin/python3
"""Builds tiny stand-in ONNX models for the tests (Debian's python3-onnx).

Usage: make_test_models.py --out DIR NAME [NAME ...]
Each NAME is one builder below; the model is written to DIR/NAME.onnx (via a temporary name).
Later work adds builders to MODELS.
"""
import argparse
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def save(model, path):
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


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


MODELS = {
    "upscale_nearest_x2": upscale_nearest(2),
    "upscale_nearest_x4": upscale_nearest(4),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in args.names:
        if name not in MODELS:
            print(f"unknown model {name}; known: {', '.join(sorted(MODELS))}", file=sys.stderr)
            return 2
        save(MODELS[name](), os.path.join(args.out, name + ".onnx"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Builds tiny stand-in ONNX models for the tests (Debian's python3-onnx).

Usage: make_test_models.py --out DIR NAME [NAME ...]
Each NAME is one builder below; the model is written to DIR/NAME.onnx (via a temporary name).
Builders live in tools/test_models/*.py, one module per family.
"""
import argparse
import importlib
import os
import sys

import onnx


def save(model, path):
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def load_builders():
    """Every module in tools/test_models/ contributes a MODELS dict: name -> function returning a ModelProto."""
    builders = {}
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_models")
    sys.path.insert(0, folder)
    for file in sorted(os.listdir(folder)):
        if file.endswith(".py") and not file.startswith("_"):
            module = importlib.import_module(file[:-3])
            builders.update(module.MODELS)
    return builders


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    models = load_builders()
    for name in args.names:
        if name not in models:
            print(f"unknown model {name}; known: {', '.join(sorted(models))}", file=sys.stderr)
            return 2
        save(models[name](), os.path.join(args.out, name + ".onnx"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

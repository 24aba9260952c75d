#!/usr/bin/python3
"""Independent reference for the converted Real-ESRGAN models: runs the network straight
from the ncnn weight files with numpy (float64), without ONNX, so the converted model can be checked.

Usage:
  real_model_reference.py MODEL.param MODEL.bin [--side 32] [--input in.f32] [--output ref.f32]
                          [--compare ort_out.f32] [--figures]

The input is the fixed pattern of input_pattern() (what the C++ test builds too) unless --input gives a
planar float32 [1,3,side,side] file. --output writes the reference output as float32. --compare reports
the largest difference to another float32 output of the same shape. --figures prints the C++ constants
for tests/engine/real_model_reference.h.

The graph is evaluated layer by layer from the .param text (for animevideov3: conv 3->64 + PReLU, 16 x
(conv 64->64 + PReLU), conv 64->48, pixel shuffle by 4, plus the input enlarged 4x by nearest neighbour;
the x2 variant then halves that with bicubic interpolation: Keys a = -0.75, half-pixel centres, source
clamped at the borders). Only the layer forms those models use are implemented.
"""
import argparse
import struct
import sys

import numpy as np


def input_pattern(side):
    """value(c, y, x) = ((7x + 13y + 29c) mod 64) / 63, computed in float32."""
    c, y, x = np.meshgrid(np.arange(3), np.arange(side), np.arange(side), indexing="ij")
    steps = ((7 * x + 13 * y + 29 * c) % 64).astype(np.float32)
    return (steps / np.float32(63)).astype(np.float32)


def read_layers(param_path):
    """(type, bottoms, tops, params) per layer; array parameters keep their "n,v1,..." text."""
    with open(param_path, encoding="utf-8") as f:
        lines = [line.split() for line in f.read().splitlines() if line.strip()]
    assert lines[0] == ["7767517"], "not an ncnn param file"
    layers = []
    for fields in lines[2:]:
        nb, nt = int(fields[2]), int(fields[3])
        params = dict(item.split("=", 1) for item in fields[4 + nb + nt:])
        layers.append((fields[0], fields[4:4 + nb], fields[4 + nb:4 + nb + nt], params))
    return layers


class Weights:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.pos = 0

    def floats(self, count):
        out = np.frombuffer(self.data, dtype="<f4", count=count, offset=self.pos)
        self.pos += 4 * count
        return out.astype(np.float64)

    def conv_weights(self, count):
        tag = struct.unpack_from("<I", self.data, self.pos)[0]
        self.pos += 4
        assert tag == 0x01306B47, f"expected half-precision weights, tag {tag:#x}"
        out = np.frombuffer(self.data, dtype="<f2", count=count, offset=self.pos)
        self.pos += (2 * count + 3) & ~3
        return out.astype(np.float64)


def conv3x3(x, w, b):
    """x [C,H,W], w [O,C,3,3], zero padding 1."""
    c, h, wd = x.shape
    padded = np.zeros((c, h + 2, wd + 2))
    padded[:, 1:-1, 1:-1] = x
    out = np.zeros((w.shape[0], h, wd))
    for dy in range(3):
        for dx in range(3):
            out += np.tensordot(w[:, :, dy, dx], padded[:, dy:dy + h, dx:dx + wd], axes=([1], [0]))
    return out + b[:, None, None]


def pixel_shuffle(x, r):
    c, h, w = x.shape
    oc = c // (r * r)
    return x.reshape(oc, r, r, h, w).transpose(0, 3, 1, 4, 2).reshape(oc, h * r, w * r)


def cubic_taps(fraction, a=-0.75):
    def k(t):
        t = abs(t)
        if t <= 1:
            return (a + 2) * t ** 3 - (a + 3) * t ** 2 + 1
        if t < 2:
            return a * t ** 3 - 5 * a * t ** 2 + 8 * a * t - 4 * a
        return 0.0
    return [k(fraction + 1), k(fraction), k(1 - fraction), k(2 - fraction)]


def bicubic(x, out_h, out_w):
    """Bicubic resize, half-pixel centres, source indices clamped to the borders."""
    c, h, w = x.shape

    def matrix(n_in, n_out):
        m = np.zeros((n_out, n_in))
        scale = n_in / n_out
        for o in range(n_out):
            pos = (o + 0.5) * scale - 0.5
            base = int(np.floor(pos))
            for i, tap in enumerate(cubic_taps(pos - base)):
                m[o, min(max(base - 1 + i, 0), n_in - 1)] += tap
        return m

    my, mx = matrix(h, out_h), matrix(w, out_w)
    return np.einsum("oh,chw,pw->cop", my, x, mx)


def run(param_path, bin_path, image):
    """The ncnn graph evaluated layer by layer in float64 (the layers these models use: 3x3 convolutions
    with zero padding 1 and an optional LeakyReLU, PReLU, pixel shuffle, nearest enlargement by an integer,
    bicubic resize, addition, weighted sums, concatenation)."""
    weights = Weights(bin_path)
    blobs = {}
    last = None
    for kind, bottoms, tops, params in read_layers(param_path):
        xs = [blobs[b] for b in bottoms]
        if kind == "Input":
            y = image.astype(np.float64)
        elif kind == "Split":
            y = xs[0]
        elif kind == "Convolution":
            out_ch, size = int(params["0"]), int(params["6"])
            assert params.get("1") == "3" and params.get("4") == "1" and params.get("5") == "1"
            w = weights.conv_weights(size).reshape(out_ch, size // (out_ch * 9), 3, 3)
            y = conv3x3(xs[0], w, weights.floats(out_ch))
            if params.get("9", "0") == "2":
                slope = float(params["-23310"].split(",")[1])
                y = np.where(y > 0, y, y * slope)
            else:
                assert params.get("9", "0") == "0"
        elif kind == "PReLU":
            slope = weights.floats(int(params["0"]))
            y = np.where(xs[0] > 0, xs[0], xs[0] * slope[:, None, None])
        elif kind == "PixelShuffle":
            y = pixel_shuffle(xs[0], int(params["0"]))
        elif kind == "Interp":
            mode, scale = int(params["0"]), float(params["1"])
            assert float(params["2"]) == scale
            if mode == 1:
                k = int(scale)
                y = np.repeat(np.repeat(xs[0], k, axis=1), k, axis=2)
            else:
                assert mode == 3
                y = bicubic(xs[0], int(xs[0].shape[1] * scale), int(xs[0].shape[2] * scale))
        elif kind == "BinaryOp":
            assert params.get("0", "0") == "0" and len(xs) == 2
            y = xs[0] + xs[1]
        elif kind == "Eltwise":
            assert params.get("0") == "1"
            coeffs = [float(v) for v in params["-23301"].split(",")[1:]]
            y = sum(c * x for c, x in zip(coeffs, xs))
        elif kind == "Concat":
            assert params.get("0", "0") == "0"
            y = np.concatenate(xs, axis=0)
        else:
            raise SystemExit(f"unexpected layer {kind}")
        for top in tops:
            blobs[top] = y
        last = y
    assert weights.pos == len(weights.data), "weights left over"
    return last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("param")
    parser.add_argument("bin")
    parser.add_argument("--side", type=int, default=32)
    parser.add_argument("--input")
    parser.add_argument("--output")
    parser.add_argument("--compare")
    parser.add_argument("--figures", action="store_true")
    args = parser.parse_args()
    if args.input:
        image = np.fromfile(args.input, dtype=np.float32).reshape(3, args.side, args.side)
    else:
        image = input_pattern(args.side)
    out = run(args.param, args.bin, image)
    if args.output:
        out.astype(np.float32).tofile(args.output)
    if args.compare:
        other = np.fromfile(args.compare, dtype=np.float32).reshape(out.shape)
        diff = np.abs(other.astype(np.float64) - out)
        print(f"max abs difference {diff.max():.3e} at {np.unravel_index(diff.argmax(), out.shape)}, "
              f"mean {diff.mean():.3e}")
    if args.figures:
        _, oh, ow = out.shape
        points = [(0, 0, 0), (1, 0, ow - 1), (2, oh - 1, 0), (0, oh - 1, ow - 1), (1, oh // 2, ow // 2 + 1),
                  (2, 1, 2), (0, oh // 3, ow - 2), (1, oh - 2, ow // 4)]
        samples = ", ".join(f"{{{c}, {y}, {x}, {out[c, y, x]:.6f}f}}" for c, y, x in points)
        print(f"    {oh // args.side}, {out.sum():.4f}, {np.sum(out * out):.4f},\n    {{{{{samples}}}}}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

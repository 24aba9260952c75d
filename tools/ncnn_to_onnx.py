#!/usr/bin/python3
"""Converts an ncnn model (.param text + .bin weights) into an ONNX model (Debian's python3-onnx).

Usage: ncnn_to_onnx.py MODEL.param MODEL.bin OUT.onnx [--resize-form lowres|conv|separable|resize]

The graph input is "input" with shape [1, 3, "h", "w"] (the free dimensions the tile engine fixes per
session); the graph output is "output", [1, 3, s*h, s*w]. Weights are written as float32 (half-precision
weights widen exactly).

Layers understood (anything else is refused with its name):
  Input, Split, Noop, Dropout (no-ops), Convolution, ConvolutionDepthWise (with their fused activation:
  none, ReLU, LeakyReLU, Clip, Sigmoid), ReLU, PReLU, Sigmoid, Clip, BatchNorm, PixelShuffle, Interp
  (nearest, bilinear, bicubic by scale), BinaryOp (add, sub, mul, div, max, min; two blobs or a scalar),
  Eltwise (product, weighted sum, max), Concat.

Interp bicubic is ncnn's: Keys cubic with a = -0.75, half-pixel centres (or corner-aligned), the source
clamped at the borders. ONNX Runtime's generic cubic Resize runs on one thread with per-sample hash-map
lookups, so a bicubic halving (scale 0.5 on both axes) is written in a faster form computing the same
sums: sample 2i + 0.5 has fraction 0.5, so it weighs rows 2i-1 .. 2i+2 by [-3, 19, 19, -3]/32 (and
columns alike), and the border clamp is an edge pad. The forms (--resize-form):
  lowres     (default) when the halved blob is a pixel shuffle by an even r of low-resolution terms
             (plus nearest enlargements by r), as in the Real-ESRGAN x2 models: each term goes through a
             3x3 convolution per colour at the low resolution, then a depth-to-space by r/2; the 4x
             image is never built. Otherwise as conv.
  conv       an edge pad of one pixel and a per-channel 4x4 convolution with stride 2 (sides known even).
  separable  the same as a 1x4 then a 4x1 convolution.
  resize     the plain Resize node (for comparison).
"""
import argparse
import math
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
MAGIC = 7767517


class ConvertError(Exception):
    pass


# ---------------------------------------------------------------- .param text

class Layer:
    def __init__(self, kind, name, bottoms, tops, params):
        self.kind, self.name, self.bottoms, self.tops, self.params = kind, name, bottoms, tops, params

    def get(self, key, default=None):
        return self.params.get(key, default)


def _number(text):
    if any(ch in text for ch in ".eE") and not text.lstrip("-").isdigit():
        return float(text)
    return int(text)


def parse_param(text):
    """The layers of an ncnn .param text, in file order. Array parameters (key -23300 - id) become lists."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if not lines or lines[0] != str(MAGIC):
        raise ConvertError("not an ncnn param file (bad magic)")
    if len(lines) < 2:
        raise ConvertError("param file ends before the layer count")
    layer_count = int(lines[1].split()[0])
    layers = []
    for line in lines[2:]:
        fields = line.split()
        if len(fields) < 4:
            raise ConvertError(f"short layer line: {line!r}")
        kind, name = fields[0], fields[1]
        nb, nt = int(fields[2]), int(fields[3])
        bottoms = fields[4:4 + nb]
        tops = fields[4 + nb:4 + nb + nt]
        if len(bottoms) != nb or len(tops) != nt:
            raise ConvertError(f"layer {name}: blob list shorter than declared")
        params = {}
        for item in fields[4 + nb + nt:]:
            key, _, value = item.partition("=")
            key = int(key)
            if key <= -23300:
                values = value.split(",")
                count = int(values[0])
                params[-key - 23300] = [_number(v) for v in values[1:1 + count]]
            else:
                params[key] = _number(value)
        layers.append(Layer(kind, name, bottoms, tops, params))
    if len(layers) != layer_count:
        raise ConvertError(f"param file declares {layer_count} layers but lists {len(layers)}")
    return layers


# ---------------------------------------------------------------- .bin weights

class WeightReader:
    """Reads weights in the order the layers load them."""

    def __init__(self, data):
        self.data, self.offset = data, 0

    def _take(self, size):
        if self.offset + size > len(self.data):
            raise ConvertError(f"weight file ends early (wanted {size} bytes at {self.offset} of {len(self.data)})")
        chunk = self.data[self.offset:self.offset + size]
        self.offset += size
        return chunk

    @staticmethod
    def _align4(size):
        return (size + 3) & ~3

    def raw(self, count):
        """Plain float32 values (ncnn's load type 1: biases, slopes)."""
        return np.frombuffer(self._take(4 * count), dtype="<f4").astype(np.float32)

    def tagged(self, count):
        """Values behind a 4-byte storage tag (ncnn's load type 0: convolution weights)."""
        flag = self._take(4)
        tag = struct.unpack("<I", flag)[0]
        if tag == 0x01306B47:  # half precision
            values = np.frombuffer(self._take(self._align4(2 * count))[:2 * count], dtype="<f2")
            return values.astype(np.float32)
        if tag == 0x000D4B38:
            raise ConvertError("int8 weights are not supported")
        if tag == 0x0002C056 or tag == 0:
            return self.raw(count)
        # Any other non-zero flag: a 256-entry float table and one byte index per value.
        table = self.raw(256)
        indices = np.frombuffer(self._take(self._align4(count))[:count], dtype=np.uint8)
        return table[indices]

    def finish(self):
        if self.offset != len(self.data):
            raise ConvertError(f"weight file has {len(self.data) - self.offset} bytes left over")


# ---------------------------------------------------------------- graph building

def _gcd(values):
    result = 0
    for v in values:
        result = math.gcd(result, v)
    return result or 1


class Builder:
    def __init__(self, resize_form):
        self.resize_form = resize_form
        self.nodes, self.inits = [], []
        self.alias = {}     # ncnn blob -> ONNX value name
        self.channels = {}  # ONNX value -> channel count (None when unknown)
        self.multiple = {}  # ONNX value -> a number both spatial sides are known to be multiples of
        # ONNX value -> (r, channels, terms): the value also equals the pixel shuffle by r of a sum of
        # low-resolution terms, each (tensor, "full") with channels*r*r channels in pixel-shuffle order or
        # (tensor, "rep") with `channels` channels, each repeated over its r x r block.
        self.lowres = {}
        self.counter = 0

    def fresh(self, hint):
        self.counter += 1
        return f"{hint}_{self.counter}"

    def value(self, blob):
        if blob not in self.alias:
            raise ConvertError(f"blob {blob} is used before any layer produced it")
        return self.alias[blob]

    def const(self, hint, array):
        name = self.fresh(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(self, op, inputs, hint, **attrs):
        out = self.fresh(hint)
        self.nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
        return out

    def define(self, blob, value, channels, multiple):
        self.alias[blob] = value
        self.channels[value] = channels
        self.multiple[value] = multiple

    # -- activations shared by Convolution and the stand-alone layers
    def activation(self, x, kind, params, hint):
        if kind == 0:
            return x
        if kind == 1:
            return self.node("Relu", [x], hint + "_relu")
        if kind == 2:
            return self.node("LeakyRelu", [x], hint + "_lrelu", alpha=float(params[0]))
        if kind == 3:
            low = self.const(hint + "_min", np.array(params[0], dtype=np.float32))
            high = self.const(hint + "_max", np.array(params[1], dtype=np.float32))
            return self.node("Clip", [x, low, high], hint + "_clip")
        if kind == 4:
            return self.node("Sigmoid", [x], hint + "_sigmoid")
        raise ConvertError(f"{hint}: activation type {kind} is not supported")

    def convolution(self, layer, weights, depthwise):
        out_ch = layer.get(0)
        kw = layer.get(1, 0)
        kh = layer.get(11, kw)
        dil_w = layer.get(2, 1)
        dil_h = layer.get(12, dil_w)
        stride_w = layer.get(3, 1)
        stride_h = layer.get(13, stride_w)
        pad_l = layer.get(4, 0)
        pad_r = layer.get(15, pad_l)
        pad_t = layer.get(14, pad_l)
        pad_b = layer.get(16, pad_t)
        bias_term = layer.get(5, 0)
        size = layer.get(6)
        group = layer.get(7, 1) if depthwise else 1
        if layer.get(8, 0):
            raise ConvertError(f"{layer.name}: int8 convolution is not supported")
        if layer.get(18, 0.0) != 0.0:
            raise ConvertError(f"{layer.name}: a non-zero pad value is not supported")
        if layer.get(19, 0):
            raise ConvertError(f"{layer.name}: dynamic weights are not supported")
        in_ch = size // (out_ch * kh * kw) * group
        if in_ch * out_ch * kh * kw != size * group:
            raise ConvertError(f"{layer.name}: weight size {size} does not fit {out_ch} outputs of {kh}x{kw}")
        w = weights.tagged(size).reshape(out_ch, in_ch // group, kh, kw)
        b = weights.raw(out_ch) if bias_term else None
        x = self.value(layer.bottoms[0])
        inputs = [x, self.const(layer.name + "_w", w)]
        if b is not None:
            inputs.append(self.const(layer.name + "_b", b))
        attrs = dict(kernel_shape=[kh, kw], strides=[stride_h, stride_w], dilations=[dil_h, dil_w], group=group)
        if pad_l in (-233, -234):
            attrs["auto_pad"] = "SAME_UPPER" if pad_l == -233 else "SAME_LOWER"
        elif min(pad_l, pad_r, pad_t, pad_b) < 0:
            raise ConvertError(f"{layer.name}: padding mode {pad_l} is not supported")
        else:
            attrs["pads"] = [pad_t, pad_l, pad_b, pad_r]
        y = self.node("Conv", inputs, layer.name, **attrs)
        y = self.activation(y, layer.get(9, 0), layer.get(10, []), layer.name)
        same = (stride_w == 1 and stride_h == 1 and pad_l + pad_r == dil_w * (kw - 1)
                and pad_t + pad_b == dil_h * (kh - 1))
        self.define(layer.tops[0], y, out_ch, self.multiple[x] if same else 1)

    def interp(self, layer):
        kind = layer.get(0, 0)
        scale_h = float(layer.get(1, 1.0))
        scale_w = float(layer.get(2, 1.0))
        align = layer.get(6, 0)
        if layer.get(5, 0) or layer.get(3, 0) or layer.get(4, 0):
            raise ConvertError(f"{layer.name}: Interp to a fixed or dynamic size is not supported")
        x = self.value(layer.bottoms[0])
        ch, mult = self.channels[x], self.multiple[x]
        halving = kind == 3 and scale_h == 0.5 and scale_w == 0.5 and not align and ch is not None
        if halving and self.resize_form == "lowres" and x in self.lowres and self.lowres[x][0] % 2 == 0:
            y = self.halve_bicubic_lowres(x, layer.name)
            self.define(layer.tops[0], y, ch, self.lowres[x][0] // 2)
            return
        if halving and mult % 2 == 0 and self.resize_form != "resize":
            y = self.halve_bicubic(x, ch, layer.name)
            self.define(layer.tops[0], y, ch, mult // 2)
            return
        scales = self.const(layer.name + "_scales", np.array([1, 1, scale_h, scale_w], dtype=np.float32))
        roi = self.const(layer.name + "_roi", np.array([], dtype=np.float32))
        if kind == 1:
            attrs = dict(mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor")
        elif kind in (2, 3):
            attrs = dict(mode="linear" if kind == 2 else "cubic",
                         coordinate_transformation_mode="align_corners" if align else "half_pixel")
            if kind == 3:
                attrs.update(cubic_coeff_a=-0.75, exclude_outside=0)
        else:
            raise ConvertError(f"{layer.name}: Interp resize type {kind} is not supported")
        y = self.node("Resize", [x, roi, scales], layer.name, **attrs)
        whole = scale_h == scale_w and scale_h >= 1 and float(scale_h).is_integer()
        self.define(layer.tops[0], y, ch, mult * int(scale_h) if whole else 1)
        if kind == 1 and whole and scale_h >= 2 and ch is not None:
            self.lowres[y] = (int(scale_h), ch, [(x, "rep")])

    def halve_bicubic_lowres(self, x, hint):
        """The bicubic halving of x = pixel_shuffle_r(sum of terms), computed at the low resolution.

        Output sub-pixel (p, q) of low-res pixel (i, j) (r/2 x r/2 of them) reads full-resolution rows
        r*i + 2p - 1 + u, u = 0..3, that is low-res row i + dy, sub-row a with u = r*dy + a - 2p + 1,
        dy in -1..1; likewise for columns. So each term goes through one 3x3 convolution per colour.
        The border clamp of the full-resolution image becomes a one-pixel low-res pad whose sub-rows
        repeat the first (top) or last (bottom) sub-row of the edge pixel; columns likewise.
        """
        r, channels, terms = self.lowres[x]
        half = r // 2
        taps = np.array([-3, 19, 19, -3], dtype=np.float64) / 32  # Keys a=-0.75 at fraction 0.5
        kernel = np.zeros((half, half, r, r, 3, 3))
        for p in range(half):
            for q in range(half):
                for a in range(r):
                    for b in range(r):
                        for dy in (-1, 0, 1):
                            for dx in (-1, 0, 1):
                                u, v = r * dy + a - 2 * p + 1, r * dx + b - 2 * q + 1
                                if 0 <= u < 4 and 0 <= v < 4:
                                    kernel[p, q, a, b, dy + 1, dx + 1] = taps[u] * taps[v]
        full_w = np.tile(kernel.reshape(half * half, r * r, 3, 3), (channels, 1, 1, 1)).astype(np.float32)
        rep_w = np.tile(kernel.sum(axis=(2, 3)).reshape(half * half, 1, 3, 3), (channels, 1, 1, 1)).astype(np.float32)
        parts = []
        for tensor, kind in terms:
            if kind == "full":
                padded = self.pad_shuffled_edges(tensor, r, channels, hint)
                weights = self.const(hint + "_wfull", full_w)
            else:
                pads = self.const(hint + "_pads", np.array([0, 0, 1, 1, 0, 0, 1, 1], dtype=np.int64))
                padded = self.node("Pad", [tensor, pads], hint + "_pad", mode="edge")
                weights = self.const(hint + "_wrep", rep_w)
            parts.append(self.node("Conv", [padded, weights], hint + "_conv", kernel_shape=[3, 3], group=channels))
        y = parts[0]
        for other in parts[1:]:
            y = self.node("Add", [y, other], hint + "_sum")
        if half > 1:
            y = self.node("DepthToSpace", [y], hint, blocksize=half, mode="CRD")
        return y

    def pad_shuffled_edges(self, tensor, r, channels, hint):
        """One low-res pixel of padding around a pixel-shuffle-ordered tensor, holding the clamped
        full-resolution border: above row 0 its sub-row 0, below the last row its last sub-row, left and
        right the first and last sub-column."""
        index = np.arange(channels * r * r).reshape(channels, r, r)

        def border(source, axis, at_end, pick):
            start, end = (-1, np.iinfo(np.int64).max) if at_end else (0, 1)
            line = self.node("Slice", [source, self.const(hint + "_s", np.array([start], dtype=np.int64)),
                                       self.const(hint + "_e", np.array([end], dtype=np.int64)),
                                       self.const(hint + "_a", np.array([axis], dtype=np.int64))], hint + "_edge")
            return self.node("Gather", [line, self.const(hint + "_g", pick.reshape(-1).astype(np.int64))],
                             hint + "_fix", axis=1)

        rows = np.broadcast_to(index[:, :1, :], index.shape), np.broadcast_to(index[:, -1:, :], index.shape)
        cols = np.broadcast_to(index[:, :, :1], index.shape), np.broadcast_to(index[:, :, -1:], index.shape)
        tall = self.node("Concat", [border(tensor, 2, False, rows[0]), tensor, border(tensor, 2, True, rows[1])],
                         hint + "_rows", axis=2)
        return self.node("Concat", [border(tall, 3, False, cols[0]), tall, border(tall, 3, True, cols[1])],
                         hint + "_cols", axis=3)

    def halve_bicubic(self, x, channels, hint):
        taps = np.array([-3, 19, 19, -3], dtype=np.float32) / 32  # Keys a=-0.75 at fraction 0.5
        pads = self.const(hint + "_pads", np.array([0, 0, 1, 1, 0, 0, 1, 1], dtype=np.int64))
        padded = self.node("Pad", [x, pads], hint + "_pad", mode="edge")
        if self.resize_form == "separable":
            across = self.const(hint + "_wx", np.tile(taps.reshape(1, 1, 1, 4), (channels, 1, 1, 1)))
            down = self.const(hint + "_wy", np.tile(taps.reshape(1, 1, 4, 1), (channels, 1, 1, 1)))
            y = self.node("Conv", [padded, across], hint + "_x", kernel_shape=[1, 4], strides=[1, 2], group=channels)
            return self.node("Conv", [y, down], hint + "_y", kernel_shape=[4, 1], strides=[2, 1], group=channels)
        kernel = np.outer(taps, taps).reshape(1, 1, 4, 4)
        w = self.const(hint + "_w", np.tile(kernel, (channels, 1, 1, 1)).astype(np.float32))
        return self.node("Conv", [padded, w], hint, kernel_shape=[4, 4], strides=[2, 2], group=channels)

    def binary(self, layer):
        op = layer.get(0, 0)
        names = {0: "Add", 1: "Sub", 2: "Mul", 3: "Div", 4: "Max", 5: "Min"}
        if op not in names:
            raise ConvertError(f"{layer.name}: BinaryOp type {op} is not supported")
        a = self.value(layer.bottoms[0])
        if layer.get(1, 0):
            b = self.const(layer.name + "_b", np.array(layer.get(2, 0.0), dtype=np.float32))
            mult, ch = self.multiple[a], self.channels[a]
        else:
            b = self.value(layer.bottoms[1])
            mult = _gcd([self.multiple[a], self.multiple[b]])
            ch = self.channels[a] or self.channels[b]
        y = self.node(names[op], [a, b], layer.name)
        self.define(layer.tops[0], y, ch, mult)
        if op == 0 and a in self.lowres and b in self.lowres:
            (ra, ca, ta), (rb, cb, tb) = self.lowres[a], self.lowres[b]
            if ra == rb and ca == cb:
                self.lowres[y] = (ra, ca, ta + tb)

    def eltwise(self, layer):
        op = layer.get(0, 1)
        coeffs = layer.get(1, [])
        xs = [self.value(b) for b in layer.bottoms]
        ch, mult = self.channels[xs[0]], _gcd([self.multiple[x] for x in xs])
        if op == 1 and coeffs and any(c != 1 for c in coeffs):
            xs = [x if c == 1 else self.node("Mul", [x, self.const(layer.name + "_k", np.array(c, dtype=np.float32))],
                                             layer.name + "_scaled")
                  for x, c in zip(xs, coeffs)]
        names = {0: "Mul", 1: "Add", 2: "Max"}
        if op not in names:
            raise ConvertError(f"{layer.name}: Eltwise type {op} is not supported")
        y = xs[0]
        for other in xs[1:]:
            y = self.node(names[op], [y, other], layer.name)
        self.define(layer.tops[0], y, ch, mult)

    def add_layer(self, layer, weights):
        kind = layer.kind
        if kind == "Input":
            self.define(layer.tops[0], "input", 3, 1)
        elif kind in ("Split", "Noop", "Dropout"):
            for top in layer.tops:
                self.alias[top] = self.value(layer.bottoms[0])
        elif kind in ("Convolution", "ConvolutionDepthWise"):
            self.convolution(layer, weights, kind == "ConvolutionDepthWise")
        elif kind == "PReLU":
            count = layer.get(0, 0)
            slope = weights.raw(count)
            x = self.value(layer.bottoms[0])
            shape = (1,) if count == 1 else (count, 1, 1)
            y = self.node("PRelu", [x, self.const(layer.name + "_slope", slope.reshape(shape))], layer.name)
            self.define(layer.tops[0], y, self.channels[x], self.multiple[x])
        elif kind in ("ReLU", "Sigmoid", "Clip"):
            x = self.value(layer.bottoms[0])
            if kind == "ReLU":
                slope = float(layer.get(0, 0.0))
                y = self.activation(x, 2 if slope else 1, [slope], layer.name)
            elif kind == "Sigmoid":
                y = self.activation(x, 4, [], layer.name)
            else:
                y = self.activation(x, 3, [layer.get(0, -3.4e38), layer.get(1, 3.4e38)], layer.name)
            self.define(layer.tops[0], y, self.channels[x], self.multiple[x])
        elif kind == "BatchNorm":
            count = layer.get(0, 0)
            eps = float(layer.get(1, 0.0))
            slope, mean, var, bias = (weights.raw(count) for _ in range(4))
            a = slope / np.sqrt(var + eps)
            b = bias - mean * a
            x = self.value(layer.bottoms[0])
            y = self.node("Mul", [x, self.const(layer.name + "_a", a.reshape(count, 1, 1))], layer.name + "_mul")
            y = self.node("Add", [y, self.const(layer.name + "_b", b.reshape(count, 1, 1))], layer.name)
            self.define(layer.tops[0], y, self.channels[x], self.multiple[x])
        elif kind == "PixelShuffle":
            factor = layer.get(0, 1)
            mode = "DCR" if layer.get(1, 0) else "CRD"
            x = self.value(layer.bottoms[0])
            y = self.node("DepthToSpace", [x], layer.name, blocksize=factor, mode=mode)
            ch = self.channels[x]
            self.define(layer.tops[0], y, ch // (factor * factor) if ch else None, self.multiple[x] * factor)
            if mode == "CRD" and ch and factor >= 2:
                self.lowres[y] = (factor, ch // (factor * factor), [(x, "full")])
        elif kind == "Interp":
            self.interp(layer)
        elif kind == "BinaryOp":
            self.binary(layer)
        elif kind == "Eltwise":
            self.eltwise(layer)
        elif kind == "Concat":
            axis = layer.get(0, 0)
            if axis < 0:
                axis += 3
            xs = [self.value(b) for b in layer.bottoms]
            y = self.node("Concat", xs, layer.name, axis=axis + 1)
            chs = [self.channels[x] for x in xs]
            ch = sum(chs) if axis == 0 and None not in chs else None
            self.define(layer.tops[0], y, ch, _gcd([self.multiple[x] for x in xs]) if axis == 0 else 1)
        else:
            raise ConvertError(f"layer type {kind} ({layer.name}) is not supported")


def convert(param_text, bin_data, resize_form="lowres", name="model"):
    """An ONNX ModelProto computing what the ncnn model computes."""
    layers = parse_param(param_text)
    inputs = [l for l in layers if l.kind == "Input"]
    if len(inputs) != 1:
        raise ConvertError(f"expected exactly one Input layer, found {len(inputs)}")
    builder = Builder(resize_form)
    weights = WeightReader(bin_data)
    consumed = set()
    for layer in layers:
        builder.add_layer(layer, weights)
        consumed.update(layer.bottoms)
    weights.finish()
    produced = [top for layer in layers for top in layer.tops]
    finals = [blob for blob in produced if blob not in consumed]
    if len(finals) != 1:
        raise ConvertError(f"expected one output blob, found {finals}")
    last = builder.value(finals[0])
    builder.nodes.append(helper.make_node("Identity", [last], ["output"], name="output"))
    # Paths left unused (the full-resolution form of a halved tensor) are dropped.
    needed, kept = {"output"}, []
    for node in reversed(builder.nodes):
        if any(out in needed for out in node.output):
            kept.append(node)
            needed.update(node.input)
    builder.nodes = kept[::-1]
    builder.inits = [t for t in builder.inits if t.name in needed]
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, None, None])
    graph = helper.make_graph(builder.nodes, name, [x], [y], builder.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="ncnn_to_onnx")
    onnx.checker.check_model(model)
    return model


def convert_files(param_path, bin_path, out_path, resize_form="lowres"):
    with open(param_path, "r", encoding="utf-8") as f:
        text = f.read()
    with open(bin_path, "rb") as f:
        data = f.read()
    name = os.path.splitext(os.path.basename(param_path))[0]
    model = convert(text, data, resize_form, name)
    tmp = out_path + ".tmp"
    try:
        onnx.save(model, tmp)
        os.replace(tmp, out_path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def main():
    parser = argparse.ArgumentParser(description="ncnn .param/.bin to ONNX")
    parser.add_argument("param")
    parser.add_argument("bin")
    parser.add_argument("out")
    parser.add_argument("--resize-form", choices=["lowres", "conv", "separable", "resize"], default="lowres")
    args = parser.parse_args()
    try:
        convert_files(args.param, args.bin, args.out, args.resize_form)
    except (ConvertError, OSError, ValueError) as error:
        print(f"ncnn_to_onnx: {args.param}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

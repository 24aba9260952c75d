#!/usr/bin/python3
"""Checks tools/ncnn_to_onnx.py: small ncnn models covering every layer the converter understands are
written here, converted in each --resize-form, run in ONNX Runtime (through a runner program such as
bench/model_forms_bench.cpp) and compared with a numpy implementation of the ncnn layers written here.

Usage: check_ncnn_to_onnx.py --runner PROGRAM --ort LIBONNXRUNTIME [--work DIR]
Exit status 0 when every model matches within 1e-4; prints one line per model and form.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ncnn_to_onnx  # noqa: E402

TOLERANCE = 1e-4


class NcnnWriter:
    """Collects layer lines and weights of a synthetic ncnn model, and the numpy forward pass."""

    def __init__(self, rng):
        self.rng = rng
        self.lines, self.blobs, self.weights = [], set(), bytearray()

    def layer(self, kind, name, bottoms, tops, params=""):
        self.lines.append(f"{kind} {name} {len(bottoms)} {len(tops)} {' '.join(bottoms)} {' '.join(tops)} {params}")
        self.blobs.update(tops)

    def tagged_fp16(self, values):
        half = np.asarray(values, dtype=np.float16)
        self.weights += struct.pack("<I", 0x01306B47) + half.tobytes()
        if len(self.weights) % 4:
            self.weights += b"\0" * (4 - len(self.weights) % 4)
        return half.astype(np.float64)

    def tagged_fp32(self, values):
        data = np.asarray(values, dtype=np.float32)
        self.weights += b"\0\0\0\0" + data.tobytes()
        return data.astype(np.float64)

    def raw(self, values):
        data = np.asarray(values, dtype=np.float32)
        self.weights += data.tobytes()
        return data.astype(np.float64)

    def param_text(self):
        return "7767517\n" + f"{len(self.lines)} {len(self.blobs)}\n" + "\n".join(self.lines) + "\n"


# ---------------------------------------------------------------- numpy ncnn layers

def conv(x, w, b, stride=1, pads=(1, 1, 1, 1), dilation=1, group=1):
    """x [C,H,W], w [O, C/group, kh, kw]; pads (top, left, bottom, right) with zeros."""
    c, h, wd = x.shape
    o, cg, kh, kw = w.shape
    t, l, bo, r = pads
    p = np.zeros((c, h + t + bo, wd + l + r))
    p[:, t:t + h, l:l + wd] = x
    oh = (h + t + bo - dilation * (kh - 1) - 1) // stride + 1
    ow = (wd + l + r - dilation * (kw - 1) - 1) // stride + 1
    out = np.zeros((o, oh, ow))
    og = o // group
    for g in range(group):
        xs = p[g * cg:(g + 1) * cg]
        for dy in range(kh):
            for dx in range(kw):
                patch = xs[:, dy * dilation:dy * dilation + stride * (oh - 1) + 1:stride,
                           dx * dilation:dx * dilation + stride * (ow - 1) + 1:stride]
                out[g * og:(g + 1) * og] += np.tensordot(w[g * og:(g + 1) * og, :, dy, dx], patch, axes=([1], [0]))
    return out + (b[:, None, None] if b is not None else 0)


def pixel_shuffle(x, r, mode=0):
    c, h, w = x.shape
    oc = c // (r * r)
    if mode == 0:
        return x.reshape(oc, r, r, h, w).transpose(0, 3, 1, 4, 2).reshape(oc, h * r, w * r)
    return x.reshape(r, r, oc, h, w).transpose(2, 3, 0, 4, 1).reshape(oc, h * r, w * r)


def resize_matrix(n_in, n_out, kind):
    m = np.zeros((n_out, n_in))
    scale = n_in / n_out
    for o in range(n_out):
        if kind == 1:
            m[o, min(int(np.floor(o * scale)), n_in - 1)] = 1
            continue
        pos = (o + 0.5) * scale - 0.5
        base = int(np.floor(pos))
        frac = pos - base
        if kind == 2:
            if base < 0:
                base, frac = 0, 0.0
            if base >= n_in - 1:
                base, frac = n_in - 2, 1.0
            m[o, base] += 1 - frac
            m[o, base + 1] += frac
            continue
        a = -0.75
        taps = [a * (frac + 1) ** 3 - 5 * a * (frac + 1) ** 2 + 8 * a * (frac + 1) - 4 * a,
                (a + 2) * frac ** 3 - (a + 3) * frac ** 2 + 1,
                (a + 2) * (1 - frac) ** 3 - (a + 3) * (1 - frac) ** 2 + 1]
        taps.append(1 - sum(taps))
        for i, tap in enumerate(taps):
            m[o, min(max(base - 1 + i, 0), n_in - 1)] += tap
    return m


def interp(x, kind, scale):
    c, h, w = x.shape
    my = resize_matrix(h, int(h * scale), kind)
    mx = resize_matrix(w, int(w * scale), kind)
    return np.einsum("oh,chw,pw->cop", my, x, mx)


def leaky(x, slope):
    return np.where(x > 0, x, x * slope)


# ---------------------------------------------------------------- synthetic models

def shuffle_halving_model(rng, r, fp16):
    """SRVGG-like: conv + PReLU, conv to 3*r*r, pixel shuffle by r, plus nearest xr of the input, halved."""
    m = NcnnWriter(rng)
    m.layer("Input", "in", [], ["data"], "0=3")
    m.layer("Split", "split", ["data"], ["d0", "d1"])
    w1 = rng.normal(0, 0.3, (8, 3, 3, 3))
    m.layer("Convolution", "c1", ["d1"], ["f1"], f"0=8 1=3 4=1 5=1 6={w1.size}")
    w1 = (m.tagged_fp16 if fp16 else m.tagged_fp32)(w1.ravel()).reshape(w1.shape)
    b1 = m.raw(rng.normal(0, 0.1, 8))
    m.layer("PReLU", "p1", ["f1"], ["f2"], "0=8")
    s1 = m.raw(rng.uniform(0, 0.3, 8))
    out_ch = 3 * r * r
    w2 = rng.normal(0, 0.2, (out_ch, 8, 3, 3))
    m.layer("Convolution", "c2", ["f2"], ["f3"], f"0={out_ch} 1=3 4=1 5=1 6={w2.size}")
    w2 = (m.tagged_fp16 if fp16 else m.tagged_fp32)(w2.ravel()).reshape(w2.shape)
    b2 = m.raw(rng.normal(0, 0.1, out_ch))
    m.layer("PixelShuffle", "ps", ["f3"], ["f4"], f"0={r}")
    m.layer("Interp", "up", ["d0"], ["u"], f"0=1 1={r:.6e} 2={r:.6e}")
    m.layer("BinaryOp", "add", ["f4", "u"], ["s"], "0=0")
    m.layer("Interp", "half", ["s"], ["output"], "0=3 1=5.000000e-01 2=5.000000e-01")

    def forward(x):
        f = conv(x, w1, b1)
        f = np.where(f > 0, f, f * s1[:, None, None])
        f = pixel_shuffle(conv(f, w2, b2), r)
        f = f + np.repeat(np.repeat(x, r, axis=1), r, axis=2)
        return interp(f, 3, 0.5)
    return m, forward


def dense_block_model(rng):
    """RRDB-like pieces: fused LeakyReLU, Concat, weighted Eltwise sum, BatchNorm, depthwise and strided
    convolutions, ReLU with slope, Sigmoid, Clip, nearest x2 then a final convolution to 3 channels."""
    m = NcnnWriter(rng)
    m.layer("Input", "in", [], ["data"], "0=3")
    w0 = rng.normal(0, 0.3, (6, 3, 3, 3))
    m.layer("Convolution", "c0", ["data"], ["a"], f"0=6 1=3 4=1 5=1 6={w0.size}")
    w0 = m.tagged_fp16(w0.ravel()).reshape(w0.shape)
    b0 = m.raw(rng.normal(0, 0.1, 6))
    m.layer("Split", "sp", ["a"], ["a0", "a1", "a2"])
    w1 = rng.normal(0, 0.3, (4, 6, 3, 3))
    m.layer("Convolution", "c1", ["a0"], ["b"], f"0=4 1=3 4=1 5=1 6={w1.size} 9=2 -23310=1,2.000000e-01")
    w1 = m.tagged_fp16(w1.ravel()).reshape(w1.shape)
    b1 = m.raw(rng.normal(0, 0.1, 4))
    m.layer("Concat", "cat", ["a1", "b"], ["c"], "0=0")
    w2 = rng.normal(0, 0.3, (6, 10, 1, 1))
    m.layer("Convolution", "c2", ["c"], ["d"], f"0=6 1=1 5=1 6={w2.size}")
    w2 = m.tagged_fp32(w2.ravel()).reshape(w2.shape)
    b2 = m.raw(rng.normal(0, 0.1, 6))
    m.layer("Eltwise", "ew", ["d", "a2"], ["e"], "0=1 -23301=2,2.000000e-01,1.000000e+00")
    m.layer("BatchNorm", "bn", ["e"], ["f"], "0=6 1=1.000000e-05")
    bn = [m.raw(rng.uniform(0.5, 1.5, 6)), m.raw(rng.normal(0, 0.2, 6)), m.raw(rng.uniform(0.5, 2, 6)),
          m.raw(rng.normal(0, 0.2, 6))]
    wd = rng.normal(0, 0.3, (6, 1, 3, 3))
    m.layer("ConvolutionDepthWise", "dw", ["f"], ["g"], f"0=6 1=3 4=1 5=1 6={wd.size} 7=6 9=1")
    wd = m.tagged_fp16(wd.ravel()).reshape(wd.shape)
    bd = m.raw(rng.normal(0, 0.1, 6))
    ws = rng.normal(0, 0.3, (6, 6, 3, 3))
    m.layer("Convolution", "st", ["g"], ["h"], f"0=6 1=3 3=2 4=1 5=1 6={ws.size}")
    ws = m.tagged_fp16(ws.ravel()).reshape(ws.shape)
    bs = m.raw(rng.normal(0, 0.1, 6))
    m.layer("ReLU", "lr", ["h"], ["i"], "0=1.000000e-01")
    m.layer("Interp", "up", ["i"], ["j"], "0=1 1=2.000000e+00 2=2.000000e+00")
    m.layer("Sigmoid", "sg", ["j"], ["k"])
    wf = rng.normal(0, 0.5, (3, 6, 3, 3))
    m.layer("Convolution", "cf", ["k"], ["l"], f"0=3 1=3 4=1 5=0 6={wf.size}")
    wf = m.tagged_fp16(wf.ravel()).reshape(wf.shape)
    m.layer("Clip", "cl", ["l"], ["output"], "0=-5.000000e-01 1=5.000000e-01")

    def forward(x):
        a = conv(x, w0, b0)
        b = leaky(conv(a, w1, b1), 0.2)
        d = conv(np.concatenate([a, b]), w2, b2, pads=(0, 0, 0, 0))
        e = 0.2 * d + a
        scale = bn[0] / np.sqrt(bn[2] + 1e-5)
        f = e * scale[:, None, None] + (bn[3] - bn[1] * scale)[:, None, None]
        g = np.maximum(conv(f, wd, bd, group=6), 0)
        h = leaky(conv(g, ws, bs, stride=2), 0.1)
        j = np.repeat(np.repeat(h, 2, axis=1), 2, axis=2)
        k = 1 / (1 + np.exp(-j))
        return np.clip(conv(k, wf, None), -0.5, 0.5)
    return m, forward


def resize_mix_model(rng):
    """Bilinear and bicubic enlargement, a DCR pixel shuffle, scalar and two-blob BinaryOps."""
    m = NcnnWriter(rng)
    m.layer("Input", "in", [], ["data"], "0=3")
    m.layer("Split", "sp", ["data"], ["x0", "x1", "x2"])
    m.layer("Interp", "bl", ["x0"], ["a"], "0=2 1=2.000000e+00 2=2.000000e+00")
    m.layer("Interp", "bc", ["x1"], ["b"], "0=3 1=2.000000e+00 2=2.000000e+00")
    w = rng.normal(0, 0.3, (12, 3, 3, 3))
    m.layer("Convolution", "c", ["x2"], ["c"], f"0=12 1=3 4=1 5=1 6={w.size}")
    w = m.tagged_fp16(w.ravel()).reshape(w.shape)
    bias = m.raw(rng.normal(0, 0.1, 12))
    m.layer("PixelShuffle", "ps", ["c"], ["d"], "0=2 1=1")
    m.layer("BinaryOp", "mul", ["a"], ["e"], "0=2 1=1 2=5.000000e-01")
    m.layer("BinaryOp", "sub", ["b", "e"], ["f"], "0=1")
    m.layer("BinaryOp", "max", ["f", "d"], ["g"], "0=4")
    m.layer("BinaryOp", "min", ["g", "b"], ["h"], "0=5")
    m.layer("BinaryOp", "div", ["h"], ["output"], "0=3 1=1 2=4.000000e+00")

    def forward(x):
        a = interp(x, 2, 2.0)
        b = interp(x, 3, 2.0)
        d = pixel_shuffle(conv(x, w, bias), 2, mode=1)
        return np.minimum(np.maximum(b - 0.5 * a, d), b) / 4
    return m, forward


MODELS = {
    "halving_r2_fp16": lambda rng: shuffle_halving_model(rng, 2, True),
    "halving_r4_fp32": lambda rng: shuffle_halving_model(rng, 4, False),
    "dense_block": dense_block_model,
    "resize_mix": resize_mix_model,
}


def run_case(name, build, args, work):
    rng = np.random.RandomState(sum(map(ord, name)))
    writer, forward = build(rng)
    h, w = 10, 14
    x = rng.uniform(0, 1, (3, h, w)).astype(np.float32)
    expected = forward(x.astype(np.float64))
    input_path = os.path.join(work, name + ".in")
    x.tofile(input_path)
    ok = True
    for form in ("lowres", "conv", "separable", "resize"):
        model_path = os.path.join(work, f"{name}_{form}.onnx")
        model = ncnn_to_onnx.convert(writer.param_text(), bytes(writer.weights), form, name)
        with open(model_path, "wb") as f:
            f.write(model.SerializeToString())
        out_path = os.path.join(work, f"{name}_{form}.out")
        subprocess.run([args.runner, model_path, "--shape", f"1,3,{h},{w}", "--input", input_path,
                        "--output", out_path, "--runs", "1", "--threads", "1", "--ort", args.ort],
                       check=True, stdout=subprocess.DEVNULL)
        got = np.fromfile(out_path, dtype=np.float32)
        if got.size != expected.size:
            print(f"FAIL {name} [{form}]: {got.size} values, expected {expected.size} {expected.shape}")
            ok = False
            continue
        diff = np.abs(got.reshape(expected.shape) - expected).max()
        status = "ok" if diff <= TOLERANCE else "FAIL"
        ok = ok and diff <= TOLERANCE
        print(f"{status} {name} [{form}]: output {expected.shape}, max abs difference {diff:.2e}")
    return ok


def check_refusals():
    """Malformed or unsupported input gives a ConvertError, never a crash or a silent wrong model."""
    cases = {
        "bad magic": ("123\n1 1\nInput in 0 1 data\n", b""),
        "short weights": ("7767517\n2 2\nInput in 0 1 data\nConvolution c 1 1 data out 0=3 1=3 4=1 5=1 6=81\n",
                          b"\0\0\0\0" + b"\0" * 16),
        "unknown layer": ("7767517\n2 2\nInput in 0 1 data\nLSTM l 1 1 data out\n", b""),
        "weights left over": ("7767517\n2 2\nInput in 0 1 data\nReLU r 1 1 data out\n", b"\0\0\0\0"),
        "unknown blob": ("7767517\n2 2\nInput in 0 1 data\nReLU r 1 1 nothing out\n", b""),
        "layer count": ("7767517\n3 2\nInput in 0 1 data\nReLU r 1 1 data out\n", b""),
    }
    ok = True
    for label, (text, data) in cases.items():
        try:
            ncnn_to_onnx.convert(text, data)
            print(f"FAIL refusal [{label}]: converted")
            ok = False
        except ncnn_to_onnx.ConvertError as error:
            print(f"ok refusal [{label}]: {error}")
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--ort", required=True)
    parser.add_argument("--work")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        work = args.work or scratch
        os.makedirs(work, exist_ok=True)
        ok = check_refusals()
        for name, build in MODELS.items():
            ok = run_case(name, build, args, work) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Generates engine/CabinetImpulse.cpp, the built-in guitar-cabinet impulse
response of the amp channel's cabinet stage.

The response is 4,352 samples of 16-bit values scaled by 2^-15. Its first
twenty samples are fixed (a short, slightly pre-ringing main pulse peaking at
index 16); the rest is the pulse's decay plus a few damped resonances of a
closed speaker box (a low body near 190 Hz, a mid bump near 1 kHz, a presence
peak near 2.6 kHz and a brief cone break-up near 11 kHz). Their gains and the
pulse's decay width are fitted so that, at 44.1 kHz, the response is +27 dB
at 200 Hz, +20 dB at 1 kHz and -18 dB at 12 kHz. The last non-zero sample is
index 4273; samples 4274 to 4351 are 0.

Run from the repository root:  python3 tools/make_cabinet_ir.py
It rewrites engine/CabinetImpulse.cpp; the output is deterministic.
"""
import cmath
import math
import os
import sys

LENGTH = 4352
LAST = 4273
RATE = 44100.0
HEAD = [-139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758, 2630, 5831,
        10439, 16241, 22687, 28669, 32364, 32125, 28238, 22700]
PEAK_INDEX = 16
TARGETS = [(200.0, 27.0), (1000.0, 20.0), (12000.0, -18.0)]

# (frequency Hz, decay time constant in samples) of the body's resonances.
RESONANCES = [(190.0, 650.0), (1000.0, 150.0), (2600.0, 50.0), (11000.0, 6.0)]
# Starting point and scale of the fitted parameters: pulse decay width in
# samples, then one gain (in 16-bit units) per resonance.
START = [3.0, 4000.0, 2000.0, 1500.0, 500.0]
SCALE = [1.0, 2000.0, 1000.0, 1000.0, 500.0]


def build(params):
    """Unquantised samples in 16-bit units."""
    width = max(params[0], 0.5)
    gains = params[1:]
    h = [0.0] * LENGTH
    for n, v in enumerate(HEAD):
        h[n] = float(v)
    start = len(HEAD)
    for n in range(start, LAST + 1):
        t = n - (start - 1)
        value = HEAD[-1] * math.exp(-(t / width) ** 2)
        onset = 1.0 - math.exp(-(n - start + 1) / 4.0)
        for (freq, decay), gain in zip(RESONANCES, gains):
            phase = 2.0 * math.pi * freq * (n - start + 1) / RATE
            value += gain * onset * math.exp(-(n - start) / decay) * math.sin(phase)
        h[n] = value
    return h


def quantise(h):
    q = [int(round(v)) for v in h]
    q = [max(-32768, min(32767, v)) for v in q]
    for n in range(LAST + 1, LENGTH):
        q[n] = 0
    if q[LAST] == 0:
        q[LAST] = 1 if h[LAST] >= 0 else -1
    return q


def response_db(samples, freq):
    w = -2.0 * math.pi * freq / RATE
    step = cmath.exp(1j * w)
    z = 1.0 + 0j
    acc = 0j
    for v in samples:
        acc += v * z
        z *= step
    return 20.0 * math.log10(abs(acc) / 32768.0)


def cost(params):
    h = build(params)
    err = sum((response_db(h, f) - target) ** 2 for f, target in TARGETS)
    reg = sum(((p - s) / sc) ** 2 for p, s, sc in zip(params, START, SCALE))
    return err + 1e-3 * reg


def nelder_mead(f, x0, scale, iterations=600):
    n = len(x0)
    simplex = [list(x0)]
    for i in range(n):
        x = list(x0)
        x[i] += scale[i]
        simplex.append(x)
    values = [f(x) for x in simplex]
    for _ in range(iterations):
        order = sorted(range(n + 1), key=lambda i: values[i])
        simplex = [simplex[i] for i in order]
        values = [values[i] for i in order]
        centroid = [sum(simplex[i][j] for i in range(n)) / n for j in range(n)]
        worst = simplex[-1]
        reflected = [c + (c - w) for c, w in zip(centroid, worst)]
        fr = f(reflected)
        if fr < values[0]:
            expanded = [c + 2.0 * (c - w) for c, w in zip(centroid, worst)]
            fe = f(expanded)
            if fe < fr:
                simplex[-1], values[-1] = expanded, fe
            else:
                simplex[-1], values[-1] = reflected, fr
        elif fr < values[-2]:
            simplex[-1], values[-1] = reflected, fr
        else:
            contracted = [c + 0.5 * (w - c) for c, w in zip(centroid, worst)]
            fc = f(contracted)
            if fc < values[-1]:
                simplex[-1], values[-1] = contracted, fc
            else:
                best = simplex[0]
                simplex = [best] + [[b + 0.5 * (x - b) for b, x in zip(best, s)] for s in simplex[1:]]
                values = [values[0]] + [f(s) for s in simplex[1:]]
    i = min(range(n + 1), key=lambda k: values[k])
    return simplex[i]


def check(q):
    assert len(q) == LENGTH
    assert q[:len(HEAD)] == HEAD
    peak = max(range(LENGTH), key=lambda n: abs(q[n]))
    assert peak == PEAK_INDEX and all(abs(v) < HEAD[PEAK_INDEX] for n, v in enumerate(q) if n != PEAK_INDEX)
    assert q[LAST] != 0 and all(v == 0 for v in q[LAST + 1:])
    for freq, target in TARGETS:
        got = response_db(q, freq)
        assert abs(got - target) < 0.5, (freq, got)


def literal(v):
    text = repr(v / 32768.0)
    if "e" in text or "." not in text:
        text = "%.17g" % (v / 32768.0)
        if "." not in text and "e" not in text:
            text += ".0"
    return text + "f"


def emit(q, path):
    lines = []
    lines.append("// Generated by tools/make_cabinet_ir.py: do not edit by hand.")
    lines.append("// 16-bit sample values scaled by 2^-15.")
    for freq, _ in TARGETS:
        lines.append("// Response at %g Hz (44.1 kHz): %+.2f dB" % (freq, response_db(q, freq)))
    lines.append('#include "CabinetImpulse.h"')
    lines.append("")
    lines.append("const float CabinetImpulse::samples[CabinetImpulse::length] = {")
    per_line = 6
    for i in range(0, LENGTH, per_line):
        chunk = ", ".join(literal(v) for v in q[i:i + per_line])
        lines.append("    " + chunk + ",")
    lines.append("};")
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "engine", "CabinetImpulse.cpp")
    params = nelder_mead(cost, START, SCALE)
    q = quantise(build(params))
    check(q)
    emit(q, path)
    sys.stdout.write("parameters: %s\n" % ", ".join("%.4f" % p for p in params))
    for freq, target in TARGETS:
        sys.stdout.write("%6g Hz: %+.2f dB (target %+g)\n" % (freq, response_db(q, freq), target))
    sys.stdout.write("wrote %s\n" % path)


if __name__ == "__main__":
    main()

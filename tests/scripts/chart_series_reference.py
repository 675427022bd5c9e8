#!/usr/bin/python3
"""References for the chart series tests, computed with numpy and scipy.

usage:
  chart_series_reference.py pchip <knots.f64> <x.f64> <out.f64>
      knots holds x0 y0 x1 y1 ... (x strictly increasing); out receives scipy's
      PchipInterpolator through the knots at every x.
  chart_series_reference.py band <y.f32> <out.f32> <n> <minX> <xr> <W> <dataMinX> <span>
      The min/max band of an impulse response drawn W columns wide: all arithmetic in
      single precision as the series does it; column i covers samples a .. b (inclusive)
      with a = trunc(i s + f), b = min(trunc(a + s), n - 1). out receives column, min, max
      for every column with 0 <= a < n (numpy minimum.reduceat / maximum.reduceat).
  chart_series_reference.py srgb <out.f64>
      IEC 61966-2-1 encoding of the 256 8-bit levels taken as linear light, scaled to 0..255.
"""
import sys

import numpy as np


def pchip(knots_file, x_file, out_file):
    from scipy.interpolate import PchipInterpolator

    k = np.fromfile(knots_file, dtype="<f8").reshape(-1, 2)
    x = np.fromfile(x_file, dtype="<f8")
    PchipInterpolator(k[:, 0], k[:, 1], extrapolate=True)(x).astype("<f8").tofile(out_file)


def band(y_file, out_file, n, min_x, xr, width, data_min_x, span):
    f32 = np.float32
    y = np.fromfile(y_file, dtype="<f4")
    n = int(n)
    assert y.size == n
    w = int(width)
    span, xr, min_x, data_min_x = f32(span), f32(xr), f32(min_x), f32(data_min_x)
    f = int(np.trunc((min_x - data_min_x) * f32(n) / span))
    s = f32(n) * (xr / f32(w)) / span
    columns, starts, ends = [], [], []
    for i in range(w):
        a = int(np.trunc(f32(i) * s + f32(f)))
        if a >= n:
            break
        if a < 0:
            continue
        b = min(int(np.trunc(f32(a) + s)), n - 1)
        columns.append(i)
        starts.append(a)
        ends.append(b + 1)
    # reduceat over (start, end) pairs: every other result is one column's samples.
    idx = np.ravel(np.column_stack([starts, ends]))
    padded = np.append(y, y[-1])
    lo = np.minimum.reduceat(padded, idx)[::2]
    hi = np.maximum.reduceat(padded, idx)[::2]
    np.column_stack([np.array(columns, dtype=np.float32), lo, hi]).astype("<f4").tofile(out_file)


def srgb(out_file):
    v = np.arange(256, dtype=np.float64) / 255.0
    s = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1.0 / 2.4) - 0.055)
    (s * 255.0).astype("<f8").tofile(out_file)


mode = sys.argv[1]
if mode == "pchip":
    pchip(*sys.argv[2:5])
elif mode == "band":
    band(sys.argv[2], sys.argv[3], *(float(v) for v in sys.argv[4:10]))
elif mode == "srgb":
    srgb(sys.argv[2])
else:
    sys.exit("unknown mode " + mode)

"""Reference target spectrum and measured/target ratio, written from the formulas of the
target routines with numpy/scipy (PCHIP: scipy.interpolate.PchipInterpolator; slopes:
scipy.signal.butter + sosfreqz).

Usage: tgt_target.py <mode> <measured.f32> <out.f32> <json params>
mode: "spectrum" (target power spectrum) or "apply" (measured / target with slopes).
params: {"rate", "low", "high", "points": [[f, g], ...], "hp": [on, order, f], "lp": [on, order, f]}
"""
import json
import sys

import numpy as np
from scipy import interpolate, signal

f32 = np.float32


def pchip(x, y, xe):
    return interpolate.PchipInterpolator(x, y, extrapolate=True)(xe)


def nearest_index(grid, f):
    d = np.abs(grid - f)
    return int(np.nonzero(d == d.min())[0][-1])


def target_spectrum(measured, rate, low, high, points):
    bins = measured.size
    half = rate // 2
    f_lin = np.arange(bins) / (bins - 1) * half
    n_log = int(rate / 3.5)
    df = f_lin[1]
    octaves = np.log2(half / df)
    f_log = df * 2.0 ** (np.arange(n_log) * octaves / (n_log - 1))
    p = pchip(f_lin, measured.astype(np.float64), f_log)
    step = np.log(2.0) * octaves / (n_log - 1)

    def anchor(limit):
        x = np.log(limit / df) / step + 0.5 if limit > 0 else 0.0
        j = min(max(int(x), 0), n_log - 1)
        return float(f32(10.0) * np.log10(f32(p[j])))

    xs = [nearest_index(f_log, low)] + [nearest_index(f_log, f) for f, _ in points] + [nearest_index(f_log, high)]
    ys = [anchor(low)] + [g for _, g in points] + [anchor(high)]
    t = 10.0 * np.log10(p)
    i_low, i_high = xs[0], xs[-1]
    t[i_low:i_high + 1] = pchip(np.array(xs, float), np.array(ys, float), np.arange(i_low, i_high + 1, dtype=float))
    v = pchip(f_log, t, f_lin[1:]).astype(f32)
    out = np.empty(bins, f32)
    out[0] = measured[0]
    out[1:] = np.power(f32(10.0), v / f32(10.0))
    return out


def slope_power(bins, rate, high_pass, order, fc):
    sos = signal.butter(order // 2, fc, btype="highpass" if high_pass else "lowpass", fs=rate, output="sos")
    hz = np.arange(1, bins) / (2.0 * bins) * rate
    _, h = signal.sosfreqz(sos, worN=hz, fs=rate)
    p = (np.abs(h) ** 2).astype(f32)
    return p * p


def apply_target(measured, rate, low, high, points, hp, lp):
    bins = measured.size
    t = target_spectrum(measured, rate, low, high, points)
    step = rate * 0.5 / (bins - 1)
    hi_idx = min(bins, int(high / step + 0.5))
    lo_idx = max(0, int(low / step + 0.5))
    if hp[0]:
        t[1:] *= slope_power(bins, rate, True, hp[1], hp[2])
    if lp[0]:
        t[1:] *= slope_power(bins, rate, False, lp[1], lp[2])
    if hp[0] or lp[0]:
        t = np.maximum(t, f32(1e-15))
    r = (measured / t).astype(f32)
    pi = f32(3.1415927)

    def blend(k, i, m):
        r[k] = (f32(1) - np.cos(f32(i) * pi / f32(m))) * f32(0.5) * (r[k] - f32(1)) + f32(1)

    if not hp[0]:
        m = int(lo_idx * 2 ** 0.25 - lo_idx)
        for i in range(1, m + 1):
            if lo_idx + i - 1 < bins:
                blend(lo_idx + i - 1, i, m)
    if not lp[0]:
        m = int(hi_idx - hi_idx / 2 ** 0.25)
        for i in range(1, m + 1):
            blend(hi_idx - i, i, m)
    return r


def main():
    mode, measured_file, out_file, params = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
    measured = np.fromfile(measured_file, dtype="<f4")
    args = (measured, params["rate"], params["low"], params["high"], params["points"])
    if mode == "spectrum":
        out = target_spectrum(*args)
    else:
        out = apply_target(*args, params["hp"], params["lp"])
    out.astype("<f4").tofile(out_file)


if __name__ == "__main__":
    main()

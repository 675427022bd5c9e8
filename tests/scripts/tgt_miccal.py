"""Reference magnitude of the microphone-calibration correction, from the formulas of the
design with numpy/scipy: level reference, PCHIP of the powers onto the bins, inversion,
soft clip (knee 15 dB, top 25 dB, limit 18 dB in power), 1/6-octave triangular smoothing,
square root.

Usage: tgt_miccal.py <points.f64 (freq, gain pairs)> <out.f64> <sampleRate> <length>
"""
import sys

import numpy as np
from scipy import interpolate

from tgt_common import next_fft_size, oct_smooth, soft_clip


def main():
    pts = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, 2)
    rate, length = int(sys.argv[3]), int(sys.argv[4])
    half = rate // 2
    bins = max(next_fft_size(rate) // 2 + 1, next_fft_size(length) // 2 + 1)
    f, g = list(pts[:, 0]), list(pts[:, 1])
    while f[-1] > half:
        f.pop()
        g.pop()
    if f[0] != 0:
        f.insert(0, 0.0)
        g.insert(0, g[0])
    if f[-1] != half:
        f.append(float(half))
        g.append(g[-1])
    f, g = np.array(f), np.array(g, dtype=np.float32)
    band = (f > 100) & (f < 8000)
    if band.any():
        g = g - np.float32(g[band].mean())
    grid = np.arange(bins) / (bins - 1) * half
    p = interpolate.PchipInterpolator(f, 10.0 ** (g.astype(np.float64) / 10.0))(grid)
    c = soft_clip(1.0 / p, 15.0, 25.0, 18.0, 10.0)
    m = np.sqrt(oct_smooth(c, 1.0 / 6.0))
    m.astype("<f8").tofile(sys.argv[2])


if __name__ == "__main__":
    main()

"""Second-order Butterworth sections from scipy.signal.butter.

Usage: tbb_butter2.py <cases.f64> <out.f64>
cases: pairs (sampleRateHz, cornerHz). out: per case the low-pass b0 b1 b2 a1 a2, then
the high-pass b0 b1 b2 a1 a2 (a0 normalised to 1 by scipy).
"""
import sys

import numpy as np
from scipy import signal

cases = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, 2)
rows = []
for fs, fc in cases:
    for kind in ("lowpass", "highpass"):
        b, a = signal.butter(2, fc, btype=kind, fs=fs)
        rows.extend([b[0], b[1], b[2], a[1], a[2]])
np.asarray(rows, dtype="<f8").tofile(sys.argv[2])

"""Impulse response of a frequency-warped FIR, by scipy.signal.lfilter.

Usage: lib2_warp.py <c.f64> <N> <out.f64> <lambda>...
The FIR's unit delays are replaced by the all-pass (lambda + z^-1) / (1 + lambda z^-1);
per lambda the result is sum_i c[i] A^i(delta), N + 1 samples, written one after another.
"""
import sys

import numpy as np
from scipy import signal

c = np.fromfile(sys.argv[1], dtype="<f8")
n = int(sys.argv[2]) + 1
out = []
for lam in map(float, sys.argv[4:]):
    u = np.zeros(n)
    u[0] = 1.0
    r = c[0] * u
    for ci in c[1:]:
        u = signal.lfilter([lam, 1.0], [1.0, lam], u)
        r = r + ci * u
    out.append(r)
np.concatenate(out).astype("<f8").tofile(sys.argv[3])

"""Reference output of a FIR-plus-IIR filter with scipy.signal.lfilter.

Usage: lib2_fiir_filter.py <spec.f64> <x.f64> <y.f64>
spec: nFir, nSec, the nFir taps, then per section a1 a2 b0 b1 (denominator
1 + a1 z^-1 + a2 z^-2, numerator b0 + b1 z^-1). The sections run in parallel on the
input delayed by nFir samples; their outputs add to the FIR output.
"""
import sys

import numpy as np
from scipy import signal

spec = np.fromfile(sys.argv[1], dtype="<f8")
x = np.fromfile(sys.argv[2], dtype="<f8")
n_fir, n_sec = int(spec[0]), int(spec[1])
taps = spec[2:2 + n_fir]
sections = spec[2 + n_fir:].reshape(n_sec, 4)

y = signal.lfilter(taps, [1.0], x)
delayed = np.concatenate([np.zeros(n_fir), x])[:len(x)]
for a1, a2, b0, b1 in sections:
    y += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
y.astype("<f8").tofile(sys.argv[3])

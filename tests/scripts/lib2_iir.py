"""Reference IIR designs and prototype transformations from scipy.signal.

Usage: lib2_iir.py <cases.f64> <out.f64>
cases: rows (order, edge1, edge2, kind) with kind 0 low-pass, 1 high-pass, 2 band-pass,
3 band-stop (edge2 unused for 0 and 1). After the Butterworth designs the output holds
lp2lp, lp2hp, lp2bp, lp2bs of (s + 2)/(s^2 + 3s + 5) at w0 = 2.5, bw = 0.7, then zpk2tf
of zeros 1 +- 1j, poles -0.5, -2 and gain 3. Each filter is written as len(b), b, len(a), a.
"""
import sys

import numpy as np
from scipy import signal

KINDS = ["lowpass", "highpass", "bandpass", "bandstop"]
cases = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, 4)
out = []


def put(b, a):
    out.extend([len(b), *np.real(b), len(a), *np.real(a)])


for order, e1, e2, kind in cases:
    wn = e1 if kind < 2 else [e1, e2]
    put(*signal.butter(int(order), wn, btype=KINDS[int(kind)]))
b, a = [1.0, 2.0], [1.0, 3.0, 5.0]
put(*signal.lp2lp(b, a, 2.5))
put(*signal.lp2hp(b, a, 2.5))
put(*signal.lp2bp(b, a, 2.5, 0.7))
put(*signal.lp2bs(b, a, 2.5, 0.7))
put(*signal.zpk2tf([1 + 1j, 1 - 1j], [-0.5, -2.0], 3.0))
np.asarray(out, dtype="<f8").tofile(sys.argv[2])

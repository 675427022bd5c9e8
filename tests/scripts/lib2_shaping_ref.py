"""References for the second library's spectral shaping and grid routines.

Usage: lib2_shaping_ref.py <kind> <in.f64> <out.f64> [args]
kinds:
  smooth <fraction>     fractional-octave triangular smoothing written from its definition
  hilbert <n1,n2,...>   in holds signals of these lengths one after another; per signal
                        scipy.signal.hilbert: real parts then imaginary parts
  windows <n1,n2,...>   per n: scipy hann(n + 2)[1:-1] then scipy triang(n)
  splines <m>           in = x (m values), y (m values), xnew: natural CubicSpline values,
                        then PchipInterpolator values at xnew
"""
import sys

import numpy as np
from scipy import interpolate, signal

kind, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
x = np.fromfile(src, dtype="<f8")

if kind == "smooth":
    fraction = float(sys.argv[4])
    b = 0.7071 * fraction
    n = len(x)
    keep = int(np.floor(3.0 / b + 1.0))
    out = x.copy()
    for k in range(keep, n):
        w = int(np.floor(k * b))
        if w % 2 == 0:
            w -= 1
        h = (w - 1) // 2
        idx = np.minimum(np.arange(k - h, k + h + 1), n - 1)
        weights = h + 1 - np.abs(np.arange(-h, h + 1))
        out[k] = np.sum(weights * x[idx]) / (h + 1) ** 2
elif kind == "hilbert":
    out, pos = [], 0
    for n in map(int, sys.argv[4].split(",")):
        a = signal.hilbert(x[pos:pos + n])
        out += [a.real, a.imag]
        pos += n
    out = np.concatenate(out)
elif kind == "windows":
    out = np.concatenate([np.concatenate([signal.windows.hann(n + 2)[1:-1], signal.windows.triang(n)])
                          for n in map(int, sys.argv[4].split(","))])
elif kind == "splines":
    m = int(sys.argv[4])
    xs, ys, xnew = x[:m], x[m:2 * m], x[2 * m:]
    cub = interpolate.CubicSpline(xs, ys, bc_type="natural")(xnew)
    pch = interpolate.PchipInterpolator(xs, ys, extrapolate=True)(xnew)
    out = np.concatenate([cub, pch])
else:
    raise SystemExit("unknown kind " + kind)
np.asarray(out, dtype="<f8").tofile(dst)

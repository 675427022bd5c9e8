"""Reference splines for the interpolation tests.

Usage: tba_splines.py OUTDIR
Writes raw float64 files: x, y (a random 200-point table, fixed seed), xe (evaluation
abscissas in mixed order, inside and outside the table, plus the knots), pchip_d (PCHIP
derivatives at the knots), pchip (PCHIP at xe), and for the cubic splines natural_*,
clamped_*, mixed_* (value, first and second derivative at xe) with
natural: second derivatives 0 at both ends; clamped: first derivatives 0.7 / -1.3;
mixed: first derivative 0.7 at the start, second derivative -1.3 at the end.
"""
import sys

import numpy as np
from scipy.interpolate import CubicSpline, PchipInterpolator

out = sys.argv[1]
rng = np.random.default_rng(20240611)
n = 200
x = np.cumsum(rng.uniform(0.05, 1.0, n))
y = rng.normal(0.0, 1.0, n)
xe = np.concatenate([rng.uniform(x[0] - 2.0, x[-1] + 2.0, 600), x[::-1]])
rng.shuffle(xe)


def save(name, a):
    np.asarray(a, dtype="<f8").tofile(f"{out}/{name}")


save("x", x)
save("y", y)
save("xe", xe)
p = PchipInterpolator(x, y, extrapolate=True)
save("pchip_d", p.derivative()(x))
save("pchip", p(xe))

for name, bc in [("natural", "natural"), ("clamped", ((1, 0.7), (1, -1.3))), ("mixed", ((1, 0.7), (2, -1.3)))]:
    s = CubicSpline(x, y, bc_type=bc, extrapolate=True)
    save(name + "_v", s(xe))
    save(name + "_d1", s(xe, 1))
    save(name + "_d2", s(xe, 2))

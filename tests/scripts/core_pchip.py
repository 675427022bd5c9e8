"""Reference values of the monotone (PCHIP) spline for the core Spline tests.

Usage: core_pchip.py IN OUT
IN holds raw little-endian float64 records, one per table: n, x[n], y[n], m, xe[m].
OUT receives, for each table in turn, scipy's PchipInterpolator at its xe (the end
cubics extrapolate), float64.
"""
import sys

import numpy as np
from scipy.interpolate import PchipInterpolator

data = np.fromfile(sys.argv[1], dtype="<f8")
out = []
pos = 0
while pos < len(data):
    n = int(data[pos])
    x = data[pos + 1 : pos + 1 + n]
    y = data[pos + 1 + n : pos + 1 + 2 * n]
    pos += 1 + 2 * n
    m = int(data[pos])
    xe = data[pos + 1 : pos + 1 + m]
    pos += 1 + m
    out.append(PchipInterpolator(x, y, extrapolate=True)(xe))
np.concatenate(out).astype("<f8").tofile(sys.argv[2])

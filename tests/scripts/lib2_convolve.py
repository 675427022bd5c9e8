"""Reference linear convolution with numpy.convolve.

Usage: lib2_convolve.py <a.f64> <b.f64> <out.f64>
"""
import sys

import numpy as np

a = np.fromfile(sys.argv[1], dtype="<f8")
b = np.fromfile(sys.argv[2], dtype="<f8")
np.convolve(a, b).astype("<f8").tofile(sys.argv[3])

#!/usr/bin/python3
"""Reference pixel positions of chart axis values, in double precision with numpy.

usage: chart_axis_mapping.py <values.f32> <out.f64> <log 0|1> <minX> <maxX> <minY> <maxY> <width> <height>
values.f32 holds x0 y0 x1 y1 ...; out.f64 receives px0 py0 px1 py1 ...
x on a logarithmic axis: px = log10(x / minX) * width / log10(maxX / minX), with x <= 0 taken as minX;
linear: px = (x - minX) * width / (maxX - minX). y: py = height - (y - minY) * height / (maxY - minY).
"""
import sys

import numpy as np

values_file, out_file, log_x = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
min_x, max_x, min_y, max_y, width, height = (np.float64(np.float32(v)) for v in sys.argv[4:10])
v = np.fromfile(values_file, dtype="<f4").astype(np.float64).reshape(-1, 2)
x, y = v[:, 0], v[:, 1]
if log_x:
    x = np.where(x <= 0.0, min_x, x)
    px = np.log10(x / min_x) * width / np.log10(max_x / min_x)
else:
    px = (x - min_x) * width / (max_x - min_x)
py = height - (y - min_y) * height / (max_y - min_y)
np.stack([px, py], axis=1).astype("<f8").tofile(out_file)

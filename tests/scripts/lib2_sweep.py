"""Reference exponential sine sweep with fade-out and gain shaping, from the closed form.

Usage: lib2_sweep.py <params.f64> <out.f64>
params: n, fStart, fEnd, silence, periods, fs, fadeBand, rows, then rows x (freq, gain).
Writes periods*(n+silence) samples (float64 values of the float32 sweep).
"""
import sys

import numpy as np

p = np.fromfile(sys.argv[1], dtype="<f8")
n, f_start, f_end = int(p[0]), p[1], p[2]
silence, periods, fs, fade = int(p[3]), int(p[4]), p[5], p[6]
rows = int(p[7])
table = p[8:8 + 2 * rows].reshape(rows, 2)

span = np.log(f_end / f_start)
j = np.arange(n, dtype=np.float64)
# Instantaneous phase of an exponential sweep: w1 * L * (exp(t/L) - 1), t = j/fs, L = T/span.
t_len = n / fs
phase = 2 * np.pi * f_start * t_len / span * (np.exp(j / (n - 1) * span) - 1.0)
x = np.sin(phase).astype(np.float32)

if fade > 1.0:
    j0 = int(np.floor(np.log((f_end - fade) / f_start) / span * n + 0.5))
    if 0 <= j0 < n:
        a = np.float32(np.pi) / np.float32(n - j0)
        k = np.arange(1, n - j0 + 1, dtype=np.float32)
        x[j0:] *= (np.cos(k * a) + np.float32(1)) * np.float32(0.5)


def position(f):
    return int(np.clip(np.floor(np.log(f / f_start) / span * n + 0.5), 0, n))


if rows >= 1:
    (f0, g0) = table[0]
    (f1, g1) = table[1] if rows >= 2 else table[0]
    v, b = position(f0), position(f1)
    gain = np.empty(n)
    gain[:v] = g0
    if v < b:
        gain[v:b] = g0 + (g1 - g0) * np.arange(b - v) / (b - v)
    gain[max(v, b):] = g1
    x = (x.astype(np.float64) * gain).astype(np.float32)

period = np.concatenate([x, np.zeros(silence, dtype=np.float32)])
np.tile(period, periods).astype("<f8").tofile(sys.argv[2])

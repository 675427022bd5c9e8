"""Shared numpy forms of the toolbox's spectrum helpers for the tgt_* reference scripts."""
import numpy as np


def next_fft_size(n):
    """Smallest m >= n of the form 2^a 3^b 5^c 7^d 11^e (b, c, d <= 3; e <= 1)."""
    best = None
    for e in range(2):
        for d in range(4):
            for c in range(4):
                for b in range(4):
                    base = 11 ** e * 7 ** d * 5 ** c * 3 ** b
                    m = base
                    while m < n:
                        m *= 2
                    if best is None or m < best:
                        best = m
    return best


def soft_clip(values, knee, top, limit, d):
    """Gains between knee and top dB bent onto a cubic towards limit; from top up: limit."""
    a, b, c = knee, top, limit
    m = np.array([[3 * a * a, 2 * a, 1, 0], [3 * b * b, 2 * b, 1, 0], [a ** 3, a * a, a, 1], [b ** 3, b * b, b, 1]])
    p = np.linalg.solve(m, np.array([1.0, 0.0, a, c]))
    v = np.array(values, dtype=np.float64)
    f = d * np.log10(v)
    mid = (f > a) & (f < b)
    v[mid] = 10.0 ** (np.polyval(p, f[mid]) / d)
    v[f >= b] = 10.0 ** (c / d)
    return v


def round_half_away(x):
    return int(np.floor(x + 0.5)) if x >= 0 else -int(np.floor(-x + 0.5))


def oct_smooth(spectrum, fraction):
    """Triangular fractional-octave smoothing, window about fraction*0.7071*i bins at bin i."""
    s = np.asarray(spectrum, dtype=np.float64)
    count = s.size
    f = float(np.float32(fraction * 0.7071))
    out = s.copy()
    n0 = min(round_half_away(3.0 / f + 1.0), count)
    padded = np.concatenate([s, np.full(count, s[-1])])
    for i in range(n0, count):
        d = round_half_away(i * f)
        length = d if d % 2 == 1 else d - 1
        h = (length - 1) // 2
        if h <= 0:
            continue
        k = np.arange(-h, h + 1)
        out[i] = np.dot(h + 1 - np.abs(k), padded[i - h:i + h + 1]) / (h + 1) ** 2
    return out

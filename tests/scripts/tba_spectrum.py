"""Reference data for the spectrum conversion tests (numpy/scipy versions of the formulas).

Usage: tba_spectrum.py MODE OUTDIR, writing raw little-endian files into OUTDIR:
  linlog   spec (float32, 1025 bins 0..24 kHz, random, fixed seed); ref (float64): PCHIP of
           spec onto 1024 points 2^(i*log2(24000)/1023), 1 Hz .. 24 kHz
  pwrnorm  sig (float32, decaying noise, fixed seed, 48 kHz); ref (float64): the divisors for
           the bands 16..250 Hz and 20..20000 Hz
  softclip lev (float32 linear powers); ref_pwr (float64) for knee 7, top 14, limit 10, "pwr"
           on lev; ref_lin (float64) for knee 15, top 25, limit 18, "lin" on lev
"""
import sys

import numpy as np
from scipy.interpolate import PchipInterpolator

mode, out = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(7)


def save(name, a, dtype="<f8"):
    np.asarray(a).astype(dtype).tofile(f"{out}/{name}")


def next_fft_size(n):
    sizes = sorted(
        2**a * 3**b * 5**c * 7**d * 11**e
        for a in range(22) for b in range(4) for c in range(4) for d in range(4) for e in range(2)
    )
    return next(s for s in sizes if s >= n)


def pwr_normalize_log(sig, low, high, rate):
    n = next_fft_size(len(sig))
    half, hr = n // 2, rate // 2
    p = np.abs(np.fft.rfft(sig.astype(np.float64), n)) ** 2
    k_low, k_high = int(low / hr * half + 0.5), int(high / hr * half + 0.5)
    peak = 10 * np.log10(p[k_low : k_high + 1].max())
    m = rate // 4
    s = 2.0 ** (np.arange(m) * np.log2(hr) / (m - 1))
    levels = PchipInterpolator(np.arange(half + 1) / half * hr, 10 * np.log10(p))(s)
    band = levels[np.argmin(np.abs(s - low)) : np.argmin(np.abs(s - high)) + 1]
    strong = band[band > peak - 25]
    dev = peak - (strong.mean() if strong.size else 0.0)
    g = 15.0 if dev < 13 else 15.0 * (dev / 13) ** 3
    sel = band[band > peak - min(30.0, g)]
    return 10 ** (sel.mean() / 20) if sel.size else 1.0


def soft_clip(v, knee, top, limit, d):
    a, b, c = knee, top, limit
    m = np.array([[3 * a * a, 2 * a, 1, 0], [3 * b * b, 2 * b, 1, 0], [a**3, a * a, a, 1], [b**3, b * b, b, 1]])
    p = np.linalg.solve(m, [1, 0, a, c])
    f = d * np.log10(v)
    y = np.polyval(p, f)
    return np.where(f >= b, 10 ** (c / d), np.where((f > a) & (f < b), 10 ** (y / d), v))


if mode == "linlog":
    spec = rng.uniform(0.1, 2.0, 1025).astype(np.float32)
    save("spec", spec, "<f4")
    g = 2.0 ** (np.arange(1024) * np.log2(24000.0) / 1023)
    save("ref", PchipInterpolator(np.arange(1025) / 1024 * 24000, spec.astype(np.float64))(g))
elif mode == "pwrnorm":
    t = np.arange(4800)
    sig = (rng.normal(0, 1, 4800) * np.exp(-t / 600.0)).astype(np.float32)
    save("sig", sig, "<f4")
    save("ref", [pwr_normalize_log(sig, 16, 250, 48000), pwr_normalize_log(sig, 20, 20000, 48000)])
elif mode == "softclip":
    lev = (10 ** (np.linspace(-20, 40, 601) / 10)).astype(np.float32)
    save("lev", lev, "<f4")
    save("ref_pwr", soft_clip(lev.astype(np.float64), 7, 14, 10, 10))
    save("ref_lin", soft_clip(lev.astype(np.float64), 15, 25, 18, 20))
else:
    sys.exit("unknown mode")

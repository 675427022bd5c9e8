"""Designs the two decimation low-passes of the multi-rate (16x / 4x4) filter split.

Both are linear-phase FIR filters found by linear programming: the largest stopband
magnitude is minimised while the DC sum and the centre tap are held exactly, the passband
within 0.01 dB of the DC gain and the -3 dB and -6 dB points within 0.1 dB. The result is
printed as C++ float initialisers, which are committed in the topology library; the tests
check the committed numbers against these figures with scipy.signal.freqz.

Usage: zkfir_decimation_design.py > tables.txt
"""
import sys

import numpy as np
from scipy.optimize import linprog

FIGURES = {
    # name: taps, DC sum, centre tap, flat edge, -3 dB, -6 dB, stopband edge (all in fs)
    "decimationFilterSingle": (299, 0.99925, 0.0447455, 0.0157, 0.0208, 0.0223, 1.0 / 32),
    "decimationFilterStage": (75, 0.99923, 0.1789231, 0.0629, 0.0830, 0.0893, 1.0 / 8),
}


EDGE_TOL_DB = 0.1


def design(taps, dc, centre, f_flat, f3, f6, f_stop):
    m = (taps - 1) // 2
    k = np.arange(m + 1)

    def rows(freqs):
        # Amplitude A(f) = a0 + 2 * sum a_k cos(2 pi f k), h[m +- k] = a_k.
        c = 2.0 * np.cos(2.0 * np.pi * np.outer(freqs, k))
        c[:, 0] = 1.0
        return c

    fp = np.linspace(0.0, f_flat, 200)
    fs = np.linspace(f_stop, 0.5, 40 * m)
    flat = dc * (1.0 - 10 ** (-0.009 / 20))  # 0.01 dB either side of the DC gain, less a margin
    n = m + 2  # a_0..a_m, delta
    a_ub, b_ub = [], []
    p = rows(fp)
    a_ub.append(np.hstack([p, np.zeros((len(fp), 1))]))
    b_ub.append(np.full(len(fp), dc + flat))
    a_ub.append(np.hstack([-p, np.zeros((len(fp), 1))]))
    b_ub.append(np.full(len(fp), -(dc - flat)))
    s = rows(fs)
    a_ub.append(np.hstack([s, -np.ones((len(fs), 1))]))
    b_ub.append(np.zeros(len(fs)))
    a_ub.append(np.hstack([-s, -np.ones((len(fs), 1))]))
    b_ub.append(np.zeros(len(fs)))
    # The -3 dB and -6 dB points within 0.1 dB: held exactly, they cost some 10 dB of stopband.
    for f, db in ((f3, -3.0), (f6, -6.0)):
        r = np.hstack([rows(np.array([f])), np.zeros((1, 1))])
        a_ub += [r, -r]
        b_ub += [np.array([10 ** ((db + EDGE_TOL_DB) / 20)]), np.array([-(10 ** ((db - EDGE_TOL_DB) / 20))])]
    a_eq = np.hstack([rows(np.array([0.0])), np.zeros((1, 1))])
    b_eq = [dc]
    centre_row = np.zeros(n)
    centre_row[0] = 1.0
    a_eq = np.vstack([a_eq, centre_row])
    b_eq.append(centre)
    cost = np.zeros(n)
    cost[-1] = 1.0
    res = linprog(cost, A_ub=np.vstack(a_ub), b_ub=np.concatenate(b_ub), A_eq=a_eq, b_eq=b_eq,
                  bounds=[(None, None)] * (m + 1) + [(0, None)], method="highs")
    if not res.success:
        raise SystemExit("design failed: " + res.message)
    a = res.x[: m + 1]
    h = np.concatenate([a[:0:-1], a])
    return h, 20 * np.log10(res.x[-1])


def main():
    for name, figures in FIGURES.items():
        h, stop_db = design(*figures)
        h32 = h.astype(np.float32)
        sys.stderr.write("%s: %d taps, sum %.7f, centre %.7f, stopband %.1f dB\n"
                         % (name, len(h), h32.astype(np.float64).sum(), h32[len(h) // 2], stop_db))
        print("// %s (%d taps)" % (name, len(h)))
        for i in range(0, len(h32), 4):
            print("    " + " ".join("%.9ef," % v for v in h32[i:i + 4]))


if __name__ == "__main__":
    main()

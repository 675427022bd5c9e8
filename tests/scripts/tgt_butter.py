"""Reference |H|^2 of digital Butterworth low-pass and high-pass filters (scipy).

Usage: tgt_butter.py <frequencies.f64> <out.f64> <sampleRate> <lowPassHz> <highPassHz> <maxOrder>
Writes, for order 1..maxOrder, first the low-pass then the high-pass |H|^2 at every frequency.
"""
import sys

import numpy as np
from scipy import signal


def main():
    freq_file, out_file = sys.argv[1], sys.argv[2]
    fs, lp_hz, hp_hz = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
    max_order = int(sys.argv[6])
    freqs = np.fromfile(freq_file, dtype="<f8")
    rows = []
    for order in range(1, max_order + 1):
        for btype, fc in (("lowpass", lp_hz), ("highpass", hp_hz)):
            sos = signal.butter(order, fc, btype=btype, fs=fs, output="sos")
            _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
            rows.append(np.abs(h) ** 2)
    np.concatenate(rows).astype("<f8").tofile(out_file)


if __name__ == "__main__":
    main()

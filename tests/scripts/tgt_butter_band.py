"""Reference responses of digital Butterworth band-pass and band-stop filters (scipy).

Usage: tgt_butter_band.py <frequencies.f64> <out.f64> <sampleRate> <lowEdgeHz> <highEdgeHz> <maxOrder>
Writes, for order 1..maxOrder, first the band-pass then the band-stop: the gain k of the
zero-pole-gain form, then the complex response (real, imaginary) at every frequency.
"""
import sys

import numpy as np
from scipy import signal


def main():
    freq_file, out_file = sys.argv[1], sys.argv[2]
    fs, lo, hi = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
    max_order = int(sys.argv[6])
    freqs = np.fromfile(freq_file, dtype="<f8")
    rows = []
    for order in range(1, max_order + 1):
        for btype in ("bandpass", "bandstop"):
            _, _, k = signal.butter(order, [lo, hi], btype=btype, fs=fs, output="zpk")
            sos = signal.butter(order, [lo, hi], btype=btype, fs=fs, output="sos")
            _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
            rows.append(np.array([k]))
            rows.append(np.column_stack([h.real, h.imag]).ravel())
    np.concatenate(rows).astype("<f8").tofile(out_file)


if __name__ == "__main__":
    main()

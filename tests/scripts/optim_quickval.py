#!/usr/bin/python3
"""Checks a quick-validation response against scipy: QV = fftconvolve(measured response, FIIR
impulse response), first len(QV) samples, within a relative RMS error.

usage: optim_quickval.py RESPONSE_F32 FILTER_F32 QV_F32 TOLERANCE [DELAY]
DELAY (samples, default 0): the QV response was moved that much later, zeros in front (the
delay calibration lines the channels' QV responses up). Raw little-endian float32 files. Prints the relative RMS error; exit status 0 when below TOLERANCE."""
import sys

import numpy as np
from scipy.signal import fftconvolve


def main() -> int:
    response = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    filt = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    qv = np.fromfile(sys.argv[3], dtype="<f4").astype(np.float64)
    tolerance = float(sys.argv[4])
    delay = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    reference = np.concatenate([np.zeros(delay), fftconvolve(response, filt)])[: qv.size]
    error = np.sqrt(np.mean((qv - reference) ** 2)) / np.sqrt(np.mean(reference ** 2))
    print(f"relative rms error {error:.3e}")
    return 0 if error < tolerance else 1


if __name__ == "__main__":
    sys.exit(main())

"""Reference for the microphone calibration taken from a processor's FIR taps.

Usage:
  view_mic_filter.py spectrum TAPS FS OUT
      TAPS: raw little-endian float32 taps. OUT receives float64 pairs (freq, dB): the power
      spectrum 10*log10(|rfft|^2 + 1e-9) of the taps zero-padded to 131070 samples
      (65536 bins from 0 to FS/2), linearly interpolated at the 1024 frequencies
      2**(j*log2(FS/2)/1023), kept from 20 Hz up to the last at or below 20 kHz.
  view_mic_filter.py loadtxt TEXT OUT
      OUT receives the float64 values of numpy.loadtxt(TEXT) (comment lines start with #).
"""
import sys

import numpy as np

if sys.argv[1] == "spectrum":
    taps = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    fs = float(sys.argv[3])
    n = 131070
    power = np.abs(np.fft.rfft(taps, n)) ** 2
    db = 10.0 * np.log10(power + 1e-9)
    lin = np.arange(len(db)) * (fs / 2.0) / (len(db) - 1)
    m = 1024
    freqs = 2.0 ** (np.arange(m) * np.log2(fs / 2.0) / (m - 1))
    values = np.interp(freqs, lin, db)
    keep = (freqs >= 20.0) & (freqs <= 20000.0)
    np.column_stack([freqs[keep], values[keep]]).astype("<f8").tofile(sys.argv[4])
elif sys.argv[1] == "loadtxt":
    np.loadtxt(sys.argv[2], comments="#").astype("<f8").tofile(sys.argv[3])
else:
    sys.exit("unknown mode " + sys.argv[1])

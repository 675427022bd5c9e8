"""Reference correlation and minimum-phase data for the cross-correlation tests.

Usage:
  tba_xcorr.py correlate A B OUTLEN OUT   A, B raw float32; OUT raw float64 with
                                          out[k] = sum_n a[n] b[n+k] (numpy.correlate)
  tba_xcorr.py butter BINS IRLEN OUTDIR   8th-order Butterworth low pass at 0.2 x Nyquist:
                                          OUTDIR/magn (float32, BINS values 0..Nyquist, from
                                          freqz) and OUTDIR/ir (float64, its impulse response);
                                          magn_in and ir_in: the same with its zeros moved from
                                          z = -1 to z = -0.9 (still minimum phase)
"""
import sys

import numpy as np

if sys.argv[1] == "correlate":
    a = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    b = np.fromfile(sys.argv[3], dtype="<f4").astype(np.float64)
    out_len = int(sys.argv[4])
    full = np.correlate(b, a, mode="full")  # index len(a)-1+k holds sum_n b[n+k] a[n]
    ref = full[len(a) - 1 : len(a) - 1 + out_len]
    ref = np.concatenate([ref, np.zeros(out_len - len(ref))])
    ref.astype("<f8").tofile(sys.argv[5])
elif sys.argv[1] == "butter":
    from scipy import signal  # only here: it is slow to import

    bins, ir_len, out = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    z, p, k = signal.butter(8, 0.2, output="zpk")
    imp = np.zeros(ir_len)
    imp[0] = 1.0
    for suffix, zeros in [("", z), ("_in", 0.9 * z)]:
        b, a = signal.zpk2tf(zeros, p, k)
        _, h = signal.freqz(b, a, worN=bins, include_nyquist=True)
        np.abs(h).astype("<f4").tofile(f"{out}/magn{suffix}")
        signal.lfilter(b, a, imp).astype("<f8").tofile(f"{out}/ir{suffix}")
else:
    sys.exit("unknown mode")

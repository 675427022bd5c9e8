#!/usr/bin/python3
"""Independent references for the measurement-chain tests: loudspeaker responses made of a
gain, a delay and an audio-EQ-cookbook peaking section (filtered with scipy.signal.lfilter),
recordings laid out as the measurement job records them, and clock drift by scipy's
polyphase resampler.

Usage: meas_chain_reference.py <command> <args...>; arrays are raw little-endian float32.
"""
import sys

import numpy as np
from scipy.signal import fftconvolve, lfilter, resample_poly

from meas_reference import rbj


def peaking(fc, gain_db, q, fs):
    a_lin = 10.0 ** (gain_db / 40.0)
    w0 = 2 * np.pi * fc / fs
    alpha = np.sin(w0) / (2 * q)
    c = np.cos(w0)
    b = np.array([1 + alpha * a_lin, -2 * c, 1 - alpha * a_lin])
    a = np.array([1 + alpha / a_lin, -2 * c, 1 - alpha / a_lin])
    return b / a[0], a / a[0]


def response(spec, fs, n):
    """spec 'delay:gain:fc:gainDb:q' -> a loudspeaker (second-order high-pass at 40 Hz and
    low-pass at 18 kHz) with that peaking section and gain, delayed by delay samples."""
    delay, gain, fc, gdb, q = (float(v) for v in spec.split(':'))
    x = np.zeros(n)
    x[int(delay)] = gain
    for b, a in (peaking(fc, gdb, q, fs), rbj('high', 40.0, 0.707, fs), rbj('low', 18000.0, 0.707, fs)):
        x = lfilter(b, a, x)
    return x


def impulse(spec, rate, n, out):
    """The response of spec with its delay, n samples."""
    response(spec, float(rate), int(n)).astype('<f4').tofile(out)


def recording(stimulus, rate, preroll, tail, up, down, out, *specs):
    """Every channel in turn plays the whole stimulus (all periods) through its response; the
    recording starts preroll samples before the first channel and ends tail samples after the
    last; then it is resampled by up/down (1/1: untouched)."""
    stim = np.fromfile(stimulus, dtype='<f4').astype(np.float64)
    fs = float(rate)
    block = len(stim)
    total = int(preroll) + block * len(specs) + int(tail)
    rec = np.zeros(total)
    for c, spec in enumerate(specs):
        h = response(spec, fs, 24000)
        y = fftconvolve(stim, h)
        start = int(preroll) + c * block
        end = min(total, start + len(y))
        rec[start:end] += y[: end - start]
    if int(up) != int(down):
        rec = resample_poly(rec, int(up), int(down), window=('kaiser', 14.0))
    rec.astype('<f4').tofile(out)


COMMANDS = {'impulse': impulse, 'recording': recording}

if __name__ == '__main__':
    COMMANDS[sys.argv[1]](*sys.argv[2:])

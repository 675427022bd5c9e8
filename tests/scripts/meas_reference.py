#!/usr/bin/python3
"""Independent numpy/scipy references for the measurement DSP tests.

Usage: meas_reference.py <command> <args...>; arrays travel as raw little-endian
float32 (.f32) or float64 (.f64) files.
"""
import sys

import numpy as np


def f32(path):
    return np.fromfile(path, dtype='<f4')


def f64(path):
    return np.fromfile(path, dtype='<f8')


def put(path, values, dtype='<f8'):
    np.asarray(values, dtype=dtype).tofile(path)


def convolve(signal, taps, out):
    """Full linear convolution in double precision."""
    put(out, np.convolve(f32(signal).astype(np.float64), f32(taps).astype(np.float64)))


def smooth(spectrum, fraction, out):
    """Triangular fractional-octave smoothing written from its definition: bin i >= n0 is
    the mean of the L ~ f*i bins around it, weighted h+1-|k|; bins past the end repeat
    the last bin."""
    s = f32(spectrum).astype(np.float64)
    n = len(s)
    f = float(np.float32(float(np.float32(fraction)) * 0.7071))

    def round_half_away(x):
        return int(np.trunc(x + 0.5)) if x >= 0 else int(np.trunc(x - 0.5))

    n0 = min(round_half_away(np.float32(3.0 / f + 1.0)), n)
    padded = np.concatenate([s, np.full(n, s[-1])])
    r = s.copy()
    for i in range(n0, n):
        d = round_half_away(np.float32(np.float32(i) * np.float32(f)))
        width = d if d % 2 else d - 1
        h = (width - 1) // 2
        k = np.arange(-h, h + 1)
        w = (h + 1 - np.abs(k)).astype(np.float64)
        r[i] = np.dot(w, padded[i + k]) / w.sum()
    put(out, r)


def sweep_phase(length, start_hz, end_hz, rate, out):
    """Phase of the exponential sweep: K*(exp(i*R/(L-1)) - 1), K = L*2*pi*f1/(fs*R)."""
    L = int(length)
    f1, f2, fs = float(start_hz), float(end_hz), float(rate)
    R = np.log(f2 / f1)
    K = L * 2 * np.pi * f1 / (fs * R)
    i = np.arange(L, dtype=np.float64)
    put(out, K * (np.exp(i * R / (L - 1)) - 1.0))


def spectrum(signal, nfft, out):
    """Power spectrum |rfft(x, nfft)|^2 in double precision."""
    x = f32(signal).astype(np.float64)
    n = int(nfft)
    put(out, np.abs(np.fft.rfft(x[:n], n)) ** 2)


def resample(signal, up, down, out):
    """Polyphase rational resampling (scipy) of a float32 signal: output rate = rate*up/down."""
    from scipy.signal import resample_poly
    x = f32(signal).astype(np.float64)
    y = resample_poly(x, int(up), int(down), window=('kaiser', 14.0))
    put(out, y, '<f4')


def firwin(taps, cutoff_hz, rate, out):
    """Hamming-windowed sinc low-pass with unity gain at 0 Hz (scipy.signal.firwin)."""
    from scipy.signal import firwin as design
    put(out, design(int(taps), float(cutoff_hz), window='hamming', fs=float(rate)))


def rbj(kind, fc, q, fs):
    """Second-order section of the audio-EQ cookbook, normalised to a0 = 1."""
    w0 = 2 * np.pi * fc / fs
    alpha = np.sin(w0) / (2 * q)
    c = np.cos(w0)
    if kind == 'low':
        b = np.array([(1 - c) / 2, 1 - c, (1 - c) / 2])
    else:
        b = np.array([(1 + c) / 2, -(1 + c), (1 + c) / 2])
    a = np.array([1 + alpha, -2 * c, 1 - alpha])
    return b / a[0], a / a[0]


def onset_after_band_limit(signal, level, rate, out):
    """First index at which the response, low-passed at 400 Hz and high-passed at 20 Hz
    (Q 0.7, each forwards then backwards), reaches `level` times its absolute peak."""
    from scipy.signal import lfilter
    x = f32(signal).astype(np.float64)
    fs = float(rate)
    for kind, fc in (('low', 400.0), ('high', 20.0)):
        b, a = rbj(kind, fc, 0.7, fs)
        x = lfilter(b, a, x)
        x = lfilter(b, a, x[::-1])[::-1]
    m = np.abs(x)
    put(out, [np.argmax(m >= float(level) * m.max())])


COMMANDS = {
    'onset_after_band_limit': onset_after_band_limit,
    'firwin': firwin,
    'convolve': convolve,
    'smooth': smooth,
    'sweep_phase': sweep_phase,
    'spectrum': spectrum,
    'resample': resample,
}

if __name__ == '__main__':
    COMMANDS[sys.argv[1]](*sys.argv[2:])

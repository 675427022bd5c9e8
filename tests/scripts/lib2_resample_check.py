"""Pass-band ripple and stop-band attenuation of a resampler, measured with numpy.

Usage: lib2_resample_check.py <impulse_out.f64> <out_rate> <band_edge_hz> <tones.f64> <metrics.f64>
impulse_out: the converter's response to a unit impulse (output rate).
tones: count, then per tone its input amplitude, the output length and the output samples.
metrics: ripple_db (max - min of |H| in dB from 20 Hz to band_edge), then per tone the
output level in dB relative to the input amplitude (largest DFT bin, Hann window).
"""
import sys

import numpy as np

h = np.fromfile(sys.argv[1], dtype="<f8")
fs = float(sys.argv[2])
edge = float(sys.argv[3])
tones = np.fromfile(sys.argv[4], dtype="<f8")

nfft = 1 << int(np.ceil(np.log2(len(h)) + 2))
H = np.abs(np.fft.rfft(h, nfft))
f = np.arange(len(H)) * fs / nfft
band = (f >= 20.0) & (f <= edge)
db = 20 * np.log10(H[band])
metrics = [db.max() - db.min()]

count = int(tones[0])
pos = 1
for _ in range(count):
    amp, n = tones[pos], int(tones[pos + 1])
    y = tones[pos + 2:pos + 2 + n]
    pos += 2 + n
    w = np.hanning(n)
    # Amplitude of the strongest component, corrected for the window's coherent gain.
    peak = np.abs(np.fft.rfft(y * w)).max() * 2.0 / w.sum()
    metrics.append(20 * np.log10(max(peak, 1e-30) / amp))
np.asarray(metrics, dtype="<f8").tofile(sys.argv[5])

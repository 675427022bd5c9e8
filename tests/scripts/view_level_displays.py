#!/usr/bin/python3
"""Reference values of the level meter and the recording envelope.

meter <out>: for each raw linear level of a fixed table, the bar width in pixels of a
184-pixel meter over a 36 dB scale (float64 pairs: raw level, pixels).
waveform <recording.f32> <columns> <out>: the envelope of a recording, one value per
display column: the largest absolute sample of the 2048 frames before the column's
right edge; the last column stays 0.
"""
import sys

import numpy as np

RAW_LEVELS = [1.0, 0.5, 0.25, 0.1, 0.0501187, 0.0158, 0.01, 0.0, 2.0]


def meter(out):
    raw = np.array(RAW_LEVELS, dtype=np.float64)
    with np.errstate(divide="ignore"):
        db = 20.0 * np.log10(np.where(raw > 0, raw, 1e-300))
    scale = np.clip((db + 36.0) / 36.0, 0.0, 1.0)
    scale[raw <= 0] = 0.0
    pixels = np.floor(184 * scale.astype(np.float32))
    np.column_stack([raw, pixels]).astype("<f8").tofile(out)


def waveform(recording, columns, out):
    samples = np.fromfile(recording, dtype="<f4")
    total = samples.size
    n = int(columns)
    envelope = np.zeros(n, dtype=np.float32)
    for c in range(n - 1):
        end = int((c + 1) * (total / n))
        start = max(end - 2048, 0)
        envelope[c] = np.max(np.abs(samples[start:end])) if end > start else 0.0
    envelope.astype("<f4").tofile(out)


if __name__ == "__main__":
    if sys.argv[1] == "meter":
        meter(sys.argv[2])
    else:
        waveform(sys.argv[2], sys.argv[3], sys.argv[4])

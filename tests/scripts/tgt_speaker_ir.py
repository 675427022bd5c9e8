"""Impulse response of a synthetic loudspeaker in a room (scipy.signal): Linkwitz-Riley
high-pass and low-pass roll-offs (a Butterworth of half the order applied twice) and
peaking sections (RBJ cookbook) for room modes and notches.

Usage: tgt_speaker_ir.py <out.f32> <sampleRate> <samples> <json>
json: {"hp": [hz, order] or null, "lp": [hz, order] or null, "peaks": [[hz, gainDb, q], ...]}
"""
import json
import sys

import numpy as np
from scipy import signal


def peaking(fs, f0, gain_db, q):
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2.0 * q)
    b = [1 + alpha * a, -2 * np.cos(w0), 1 - alpha * a]
    den = [1 + alpha / a, -2 * np.cos(w0), 1 - alpha / a]
    return signal.tf2sos(b, den)


def main():
    out, fs, n, speaker = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), json.loads(sys.argv[4])
    sections = []
    for key, btype in (("hp", "highpass"), ("lp", "lowpass")):
        if speaker.get(key):
            hz, order = speaker[key]
            half = signal.butter(order // 2, hz, btype=btype, fs=fs, output="sos")
            sections += [half, half]
    for hz, gain, q in speaker.get("peaks", []):
        sections.append(peaking(fs, hz, gain, q))
    x = np.zeros(n)
    x[0] = 1.0
    if sections:
        x = signal.sosfilt(np.vstack(sections), x)
    x.astype("<f4").tofile(out)


if __name__ == "__main__":
    main()

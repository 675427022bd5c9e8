#!/usr/bin/python3
"""Writes the simulated room of the whole-program test: what the microphone hears from each of
the two loudspeakers at each of three listening positions (numpy/scipy, fixed seed).

road_room_fixtures.py [FOLDER]
    Writes FOLDER/room_p1.wav .. room_p3.wav (by default tests/tunvik_GUI/src/road/fixtures):
    2-channel 32-bit float WAV files at 48 kHz, channel c the impulse response from
    loudspeaker c to the microphone at that position, LENGTH_S long.

Each response is a room as a correction filter sees one: a delay that differs per loudspeaker
and position, the direct sound, a handful of early reflections (each a little duller than the
direct sound), an exponentially decaying diffuse tail well below the direct sound, a few
low-frequency room modes of +6 .. +10 dB (peaking sections) and a gentle high-frequency
roll-off (a one-pole low pass). The last milliseconds fade out, and the largest sample of all
six responses is PEAK, so that two loudspeakers playing full scale never clip the microphone.
"""
import os
import sys

import numpy as np
from scipy.io import wavfile
from scipy.signal import lfilter

from meas_chain_reference import peaking

RATE = 48000
LENGTH_S = 0.16
PEAK = 0.45
SEED = 20261219
# Direct-sound delay in milliseconds, [position][loudspeaker].
DELAYS_MS = [[3.1, 4.4], [3.8, 2.9], [5.2, 4.0]]
# Room modes (centre Hz, gain dB, Q) per position: the same room, heard more or less in each.
MODES = [
    [(42.0, 9.0, 6.0), (71.0, 7.0, 7.0), (118.0, 6.0, 8.0)],
    [(42.0, 7.0, 6.0), (71.0, 10.0, 7.0), (118.0, 6.5, 8.0)],
    [(42.0, 8.0, 6.0), (71.0, 6.0, 7.0), (163.0, 8.0, 8.0)],
]
ROLL_OFF_HZ = 11000.0
TAIL_LEVEL_DB = -32.0
TAIL_DECAY_S = 0.045  # amplitude time constant of the diffuse tail (RT60 about 0.3 s)
FADE_S = 0.02


def fractional_delay(delay, n, taps=64):
    """A unit impulse delayed by delay samples (not necessarily whole): a Kaiser-windowed sinc."""
    x = np.zeros(n)
    first = int(np.floor(delay)) - taps // 2 + 1
    k = np.arange(first, first + taps)
    window = np.kaiser(taps, 8.0)
    keep = (k >= 0) & (k < n)
    x[k[keep]] = np.sinc(k[keep] - delay) * window[keep]
    return x


def one_pole_low_pass(x, fc, rate):
    p = np.exp(-2.0 * np.pi * fc / rate)
    return lfilter([1.0 - p], [1.0, -p], x)


def response(rng, delay_ms, modes):
    n = int(LENGTH_S * RATE)
    delay = delay_ms * RATE / 1000.0
    x = fractional_delay(delay, n)
    # Early reflections: later, weaker and duller than the direct sound, some inverted.
    for _ in range(6):
        extra = rng.uniform(0.7, 14.0) * RATE / 1000.0
        gain = rng.uniform(0.12, 0.35) * rng.choice([-1.0, 1.0])
        reflection = fractional_delay(delay + extra, n)
        x += gain * one_pole_low_pass(reflection, rng.uniform(3000.0, 8000.0), RATE)
    # Diffuse tail: decaying noise from a few milliseconds after the direct sound.
    start = int(delay + 0.004 * RATE)
    t = np.arange(n - start) / RATE
    tail = rng.standard_normal(n - start) * np.exp(-t / TAIL_DECAY_S)
    tail *= 1.0 - np.exp(-t / 0.002)  # a soft onset
    x[start:] += 10.0 ** (TAIL_LEVEL_DB / 20.0) * one_pole_low_pass(tail, 5000.0, RATE)
    for fc, gdb, q in modes:
        b, a = peaking(fc, gdb, q, RATE)
        x = lfilter(b, a, x)
    x = one_pole_low_pass(x, ROLL_OFF_HZ, RATE)
    fade = int(FADE_S * RATE)
    x[-fade:] *= 0.5 * (1.0 + np.cos(np.pi * np.arange(fade) / fade))
    return x


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tunvik_GUI", "src", "road", "fixtures")
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(SEED)
    rooms = [np.stack([response(rng, DELAYS_MS[p][c], MODES[p]) for c in range(2)], axis=1) for p in range(3)]
    scale = PEAK / max(np.max(np.abs(r)) for r in rooms)
    for p, room in enumerate(rooms):
        wavfile.write(os.path.join(folder, "room_p%d.wav" % (p + 1)), RATE, (room * scale).astype(np.float32))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

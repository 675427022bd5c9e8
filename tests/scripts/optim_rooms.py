#!/usr/bin/python3
"""Synthetic rooms for the end-to-end optimisation test, and the flatness measure it checks.

usage:
  optim_rooms.py make SEED OUTDIR
      Writes p<m>_c<c>.f32 (m = 0..2 positions, c = 0..1 channels): 500 ms impulse responses
      at 48 kHz of two loudspeakers in one room. Each loudspeaker has its own response
      (high-pass, a presence peak, a treble tilt); the room adds modes below 250 Hz whose
      strength depends on the position, early reflections and a diffuse decaying tail.
  optim_rooms.py flatness RESPONSES_F32... -- FILTER_F32
      The channel's average response over the positions (power average), before and after
      the filter, 1/6-octave smoothed: prints "before after", the RMS deviation in dB over
      50 Hz .. 16 kHz from a flat target (the target's level is the mean level, so that only
      the shape counts).
Raw little-endian float32 files.
"""
import sys

import numpy as np
from scipy import signal

RATE = 48000
LENGTH = 24000
POSITIONS = 3
CHANNELS = 2


def peaking(fc, gain_db, q):
    """RBJ peaking-equaliser biquad as (b, a)."""
    a = 10.0 ** (gain_db / 40.0)
    w = 2.0 * np.pi * fc / RATE
    alpha = np.sin(w) / (2.0 * q)
    b = np.array([1 + alpha * a, -2 * np.cos(w), 1 - alpha * a])
    den = np.array([1 + alpha / a, -2 * np.cos(w), 1 - alpha / a])
    return b / den[0], den / den[0]


def loudspeaker(rng):
    """Minimum-phase loudspeaker response: 2nd-order high-pass, a presence peak, a gentle treble shelf."""
    x = np.zeros(LENGTH)
    x[0] = 1.0
    sos = signal.butter(2, rng.uniform(35.0, 50.0), "highpass", fs=RATE, output="sos")
    x = signal.sosfilt(sos, x)
    b, a = peaking(rng.uniform(1500.0, 3000.0), rng.uniform(3.0, 6.0), 1.5)
    x = signal.lfilter(b, a, x)
    b, a = peaking(rng.uniform(6000.0, 9000.0), rng.uniform(-5.0, -3.0), 0.7)
    return signal.lfilter(b, a, x)


def room_modes(rng):
    """Mode frequencies, decay times (s) and per-position coupling of one room."""
    freqs = np.sort(rng.uniform(35.0, 240.0, 7))
    decays = rng.uniform(0.15, 0.35, freqs.size)
    return freqs, decays


def position_response(speaker, modes, rng, position):
    freqs, decays = modes
    t = np.arange(LENGTH) / RATE
    delay = int(rng.uniform(2.5, 4.0) * RATE / 343.0)  # 2.5 .. 4 m away
    x = np.zeros(LENGTH)
    x[delay] = 1.0
    # Early reflections: floor, walls, ceiling.
    for _ in range(5):
        extra = int(rng.uniform(1.0, 6.0) * RATE / 343.0)
        if delay + extra < LENGTH:
            x[delay + extra] += rng.uniform(-0.5, 0.5)
    # Room modes: decaying sines whose coupling changes with the position (the mode's shape).
    lf = np.zeros(LENGTH)
    for f, tau in zip(freqs, decays):
        coupling = np.cos(np.pi * (position + 1) * f / 200.0 + rng.uniform(-0.3, 0.3))
        amp = 0.002 * (0.6 + 0.4 * coupling)
        env = np.exp(-t / tau) * np.sin(2 * np.pi * f * t)
        lf[delay:] += amp * env[: LENGTH - delay]
    x += lf
    # Diffuse tail: noise decaying with RT60 about 0.35 s, darker than the direct sound.
    tail = rng.normal(0.0, 1.0, LENGTH) * np.exp(-6.9 * t / 0.35)
    tail = signal.sosfilt(signal.butter(1, 4000.0, fs=RATE, output="sos"), tail)
    start = delay + int(0.005 * RATE)
    x[start:] += 0.015 * tail[: LENGTH - start]
    y = signal.fftconvolve(x, speaker)[:LENGTH]
    return y / np.max(np.abs(y))


def make(seed, outdir):
    rng = np.random.default_rng(seed)
    speakers = [loudspeaker(rng) for _ in range(CHANNELS)]
    modes = room_modes(rng)
    for c in range(CHANNELS):
        for m in range(POSITIONS):
            response = position_response(speakers[c], modes, rng, m)
            response.astype("<f4").tofile(f"{outdir}/p{m}_c{c}.f32")


def smoothed_average_db(responses, filt, freqs):
    """Power average over the responses (each through filt), 1/6-octave smoothed at freqs, in dB."""
    n = 1 << 18
    power = np.zeros(n // 2 + 1)
    for r in responses:
        y = signal.fftconvolve(r, filt) if filt is not None else r
        power += np.abs(np.fft.rfft(y, n)) ** 2
    power /= len(responses)
    bins = np.fft.rfftfreq(n, 1.0 / RATE)
    out = np.empty(freqs.size)
    for i, f in enumerate(freqs):
        band = (bins >= f * 2 ** (-1 / 12)) & (bins <= f * 2 ** (1 / 12))
        out[i] = 10.0 * np.log10(np.mean(power[band]))
    return out


def flatness(response_files, filter_file):
    responses = [np.fromfile(f, dtype="<f4").astype(np.float64) for f in response_files]
    filt = np.fromfile(filter_file, dtype="<f4").astype(np.float64)
    freqs = 50.0 * 2 ** (np.arange(0, np.log2(16000.0 / 50.0) * 24 + 1) / 24)

    def deviation(db):
        return float(np.sqrt(np.mean((db - np.mean(db)) ** 2)))

    before = deviation(smoothed_average_db(responses, None, freqs))
    after = deviation(smoothed_average_db(responses, filt, freqs))
    print(f"{before:.4f} {after:.4f}")


def main() -> int:
    if sys.argv[1] == "make":
        make(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "flatness":
        split = sys.argv.index("--")
        flatness(sys.argv[2:split], sys.argv[split + 1])
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

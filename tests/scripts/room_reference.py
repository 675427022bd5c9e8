#!/usr/bin/python3
"""The room of the measurement tests through simulated processors, and the check of what the
program measured in it (numpy/scipy only).

room OUT.npy RATE
    Writes the room: one impulse response per loudspeaker (rows), 0.25 s at RATE. Loudspeaker
    c is a gain, a delay of DELAYS_MS[c] (a fractional delay: a Kaiser-windowed sinc) and a few
    resonances (audio-EQ-cookbook peaking sections, scipy.signal.lfilter).

compare ROOM RATE DIR
    ROOM is the room written by "room" (ROOM.npy), or any room as a WAV file at RATE with one
    impulse response per loudspeaker (channel c: loudspeaker c), such as the whole-program
    tests' room_p<N>.wav. DIR holds what the program measured: ir_<c>.f32 (raw little-endian
    float32, the stored impulse response of loudspeaker c) and measured.txt (one line
    "c delay gain" per loudspeaker: the stored delay in samples and the stored normalisation
    gain). Prints, one per line:
        delay_error_samples E   the arrival of loudspeaker c's direct sound is its stored delay (where
                                its response was cut) plus where ir_c peaks (between samples);
                                |(arrival_c - arrival_0) - (expected_c - expected_0)| in samples,
                                the largest over the further loudspeakers, where expected_c is
                                DELAYS_MS[c] for the room of "room" and, for a WAV room, where the
                                room's own response of loudspeaker c peaks (between samples)
        magnitude_error_db_<c> M   largest |difference| of the 1/6-octave smoothed magnitude of
                                ir_c x gain_c against the room's, 50 Hz .. 16 kHz, after one level
                                offset common to all loudspeakers (so relative levels count)
"""
import sys

import numpy as np
from scipy.signal import lfilter

from meas_chain_reference import peaking

DELAYS_MS = [2.5, 4.1]
GAINS = [0.5, 0.35]
# (centre Hz, gain dB, Q) of each loudspeaker's resonances.
MODES = [
    [(70.0, 6.0, 4.0), (420.0, -5.0, 2.0), (2600.0, 3.0, 1.5)],
    [(110.0, 5.0, 5.0), (900.0, -4.0, 2.5), (6500.0, 4.0, 2.0)],
]
LENGTH_S = 0.25


def fractional_delay(delay, n, taps=64):
    """A unit impulse delayed by delay samples (not necessarily whole), n samples."""
    x = np.zeros(n)
    centre = int(np.floor(delay))
    k = np.arange(centre - taps // 2 + 1, centre + taps // 2 + 1)
    k = k[(k >= 0) & (k < n)]
    x[k] = np.sinc(k - delay) * np.kaiser(taps, 8.0)[k - (centre - taps // 2 + 1)]
    return x


def room_responses(rate):
    n = int(LENGTH_S * rate)
    rows = []
    for delay_ms, gain, modes in zip(DELAYS_MS, GAINS, MODES):
        x = gain * fractional_delay(delay_ms * rate / 1000.0, n)
        for fc, gdb, q in modes:
            b, a = peaking(fc, gdb, q, rate)
            x = lfilter(b, a, x)
        rows.append(x)
    return np.array(rows)


def room(out, rate):
    np.save(out, room_responses(float(rate)))


def peak_position(h):
    """Where |h| peaks, between samples (a parabola through the peak and its neighbours)."""
    a = np.abs(np.asarray(h, dtype=np.float64))
    p = int(np.argmax(a))
    if 0 < p < len(a) - 1:
        den = a[p - 1] - 2 * a[p] + a[p + 1]
        if den != 0:
            return p + 0.5 * (a[p - 1] - a[p + 1]) / den
    return float(p)


def smoothed_db(h, rate, freqs, nfft):
    """1/6-octave smoothed magnitude in dB (power averaged over f / 2^(1/12) .. f x 2^(1/12))."""
    power = np.abs(np.fft.rfft(h, nfft)) ** 2
    bins = np.fft.rfftfreq(nfft, 1.0 / rate)
    out = []
    for f in freqs:
        band = (bins >= f / 2 ** (1 / 12)) & (bins <= f * 2 ** (1 / 12))
        out.append(10 * np.log10(np.mean(power[band])))
    return np.array(out)


def load_room(room_file, rate):
    """The room's responses (one row per loudspeaker) and the expected arrivals in samples."""
    if room_file.endswith(".wav"):
        from scipy.io import wavfile
        room_rate, samples = wavfile.read(room_file)
        if room_rate != int(rate):
            sys.exit("%s is at %d Hz" % (room_file, room_rate))
        rooms = np.atleast_2d(np.asarray(samples, dtype=np.float64).T)
        return rooms, [peak_position(r) for r in rooms]
    return np.load(room_file), [d * rate / 1000.0 for d in DELAYS_MS]


def compare(room_file, rate, folder):
    rate = float(rate)
    rooms, expected = load_room(room_file, rate)
    measured = {}
    with open(folder + "/measured.txt") as f:
        for line in f:
            c, delay, gain = line.split()
            measured[int(c)] = (float(delay), float(gain))
    arrivals = [measured[c][0] + peak_position(np.fromfile("%s/ir_%d.f32" % (folder, c), dtype="<f4"))
                for c in range(len(rooms))]
    errors = [abs((arrivals[c] - arrivals[0]) - (expected[c] - expected[0])) for c in range(1, len(rooms))]
    print("delay_error_samples %.3f" % max(errors))

    freqs = np.geomspace(50.0, 16000.0, 200)
    diffs = []
    for c in range(len(rooms)):
        ir = np.fromfile("%s/ir_%d.f32" % (folder, c), dtype="<f4").astype(np.float64) * measured[c][1]
        nfft = 1 << int(np.ceil(np.log2(max(len(ir), len(rooms[c])))))
        diffs.append(smoothed_db(ir, rate, freqs, nfft) - smoothed_db(rooms[c], rate, freqs, nfft))
    offset = np.mean(np.concatenate(diffs))
    for c, d in enumerate(diffs):
        print("magnitude_error_db_%d %.3f" % (c, np.max(np.abs(d - offset))))


COMMANDS = {"room": room, "compare": compare}

if __name__ == "__main__":
    COMMANDS[sys.argv[1]](*sys.argv[2:])

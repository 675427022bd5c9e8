#!/usr/bin/python3
"""Whether each loudspeaker of a room is corrected by the filter a processor received for it.

usage: road_block_judge.py ROOM_NPY BLOCK_DIR TARGETS_JSON NUMBERS TAPS SECTIONS

ROOM_NPY: the room, one impulse response per loudspeaker (row k: the k-th output the processor
lists), at the targets' rate. NUMBERS: the output number each row carries, comma-separated in
row order ("1,0"). BLOCK_DIR: the filter blocks the processor received, block_<n>.bin with
block_<n>.bin.json ({"channels": [output numbers in block order], "rate"}); a block holds per
named output TAPS float32 taps, then SECTIONS sections of four float32 (a1, a2, b0, b1) that see
the input delayed by TAPS samples and add to the FIR output, little-endian. The last block naming
an output is the filter it plays. TARGETS_JSON: a list, per row, of the target of that
loudspeaker as road_judge.py takes it.

For every loudspeaker the response heard is the room's alone ("before"), through the filter of
its own number ("own") and through the filter of the other loudspeakers' numbers ("other"), each
against the loudspeaker's target built from its room response. The deviation is
road_judge.deviation_rms over 1/6-octave centres from 40 Hz to 2 kHz, where the rooms' modes are.
Prints one line per loudspeaker "row R number N before B own O other X ratio O/B" and exits 1
unless, for every loudspeaker, own <= 0.6 * before and own < every other.
"""
import json
import os
import sys

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from road_judge import deviation_rms  # noqa: E402
from tgt_target import slope_power, target_spectrum  # noqa: E402

FFT = 65536


def filters(block_dir, taps, sections):
    """{output number: impulse response} of the last block naming each output."""
    found = {}
    names = [n for n in os.listdir(block_dir) if n.startswith("block_") and n.endswith(".bin")]
    for name in sorted(names, key=lambda n: int(n[len("block_"):-len(".bin")])):
        with open(os.path.join(block_dir, name + ".json")) as f:
            channels = json.load(f)["channels"]
        data = np.fromfile(os.path.join(block_dir, name), dtype="<f4").astype(np.float64)
        per = taps + 4 * sections
        if data.size != per * len(channels):
            sys.exit("%s: %d values for %d outputs of %d" % (name, data.size, len(channels), per))
        for k, number in enumerate(channels):
            part = data[k * per:(k + 1) * per]
            x = np.zeros(FFT)
            x[0] = 1.0
            y = signal.lfilter(part[:taps], [1.0], x)
            delayed = np.concatenate([np.zeros(taps), x])[:FFT]
            for a1, a2, b0, b1 in part[taps:].reshape(-1, 4):
                y += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
            found[number] = y
    return found


def target_for(power, params):
    rate = int(params["rate"])
    target = target_spectrum(power.astype(np.float32), rate, params["low"], params["high"],
                             params["points"]).astype(np.float64)
    for high_pass, key in ((True, "hp"), (False, "lp")):
        on, order, fc = params[key]
        if on:
            target[1:] *= slope_power(power.size, rate, high_pass, int(order), float(fc))
    return np.maximum(target, 1e-15)


def main() -> int:
    room = np.atleast_2d(np.load(sys.argv[1])).astype(np.float64)
    targets = json.loads(open(sys.argv[3]).read())
    numbers = [int(n) for n in sys.argv[4].split(",")]
    taps, sections = int(sys.argv[5]), int(sys.argv[6])
    if len(numbers) != room.shape[0] or len(targets) != room.shape[0]:
        sys.exit("%d loudspeakers, %d numbers, %d targets" % (room.shape[0], len(numbers), len(targets)))
    played = filters(sys.argv[2], taps, sections)
    centres = 40.0 * 2 ** (np.arange(int(np.log2(2000 / 40) * 24) + 1) / 24)
    fine = True
    for row, number in enumerate(numbers):
        if number not in played:
            print("row %d number %d: no filter received" % (row, number))
            fine = False
            continue
        rate = int(targets[row]["rate"])
        heard = np.fft.rfft(room[row], FFT)
        before = np.abs(heard) ** 2
        target = target_for(before, targets[row])

        def rms(h):
            return deviation_rms(np.abs(heard * np.fft.rfft(h)) ** 2, target, rate, centres)

        b = deviation_rms(before, target, rate, centres)
        own = rms(played[number])
        others = [rms(played[n]) for n in numbers if n != number and n in played]
        print("row %d number %d before %.3f own %.3f other %s ratio %.3f" % (
            row, number, b, own, " ".join("%.3f" % o for o in others), own / b))
        fine = fine and own <= 0.6 * b and all(own < o for o in others)
    return 0 if fine else 1


if __name__ == "__main__":
    sys.exit(main())

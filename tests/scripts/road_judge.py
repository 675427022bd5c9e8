#!/usr/bin/python3
"""How close a channel's corrected average comes to its target, against the measured average.

usage: road_judge.py MEASURED_F32 CORRECTED_F32 TARGET_JSON

MEASURED_F32 and CORRECTED_F32: levels in dB on the bins 0 .. rate/2 (raw little-endian
float32), the averaged measured response and the averaged quick-validation response of the
same channel, as the project stores them. TARGET_JSON: {"rate", "low", "high", "points": [[f, dB], ...],
"hp": [on, order, f], "lp": [on, order, f]}. The target power spectrum is built from the
measured one by tgt_target.target_spectrum (written from the target formulas with scipy),
with its slopes. Each spectrum and the target are smoothed to 1/6 octave (power mean over
f / 2^(1/12) .. f * 2^(1/12), 24 centres per octave from 50 Hz to 16 kHz); the deviation is
10 log10(response / target) less its mean over the band (the level is not the target's
concern here), and its RMS is printed for both: "measured <dB> corrected <dB> ratio <r>".
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tgt_target import slope_power, target_spectrum  # noqa: E402


def smoothed(power, rate, centres):
    f = np.arange(power.size) / (power.size - 1) * rate / 2
    out = []
    for c in centres:
        band = (f >= c / 2 ** (1 / 12)) & (f <= c * 2 ** (1 / 12))
        out.append(np.mean(power[band]))
    return np.asarray(out)


def deviation_rms(power, target, rate, centres):
    d = 10 * np.log10(smoothed(power, rate, centres) / smoothed(target, rate, centres))
    return float(np.sqrt(np.mean((d - d.mean()) ** 2)))


def main() -> int:
    measured = np.fromfile(sys.argv[1], dtype="<f4")
    corrected = np.fromfile(sys.argv[2], dtype="<f4")
    params = json.loads(open(sys.argv[3]).read())
    for name, x in (("measured", measured), ("corrected", corrected)):
        if x.size < 2 or not np.all(np.isfinite(x)):
            print("%s: %d values, finite %s" % (name, x.size, np.all(np.isfinite(x))))
            return 2
    measured = np.power(10.0, measured.astype(np.float64) / 10.0).astype(np.float32)
    corrected = np.power(10.0, corrected.astype(np.float64) / 10.0)
    rate = int(params["rate"])
    target = target_spectrum(measured, rate, params["low"], params["high"], params["points"]).astype(np.float64)
    bins = measured.size
    for high_pass, key in ((True, "hp"), (False, "lp")):
        on, order, fc = params[key]
        if on:
            target[1:] *= slope_power(bins, rate, high_pass, int(order), float(fc))
    target = np.maximum(target, 1e-15)
    centres = 50.0 * 2 ** (np.arange(int(np.log2(16000 / 50) * 24) + 1) / 24)
    if corrected.size != bins:
        # On another grid: brought onto the measured bins by their frequencies.
        fc_ = np.arange(corrected.size) / (corrected.size - 1) * rate / 2
        corrected = np.interp(np.arange(bins) / (bins - 1) * rate / 2, fc_, corrected)
    m = deviation_rms(measured.astype(np.float64), target, rate, centres)
    c = deviation_rms(corrected.astype(np.float64), target, rate, centres)
    print("measured %.3f corrected %.3f ratio %.3f" % (m, c, c / m))
    return 0


if __name__ == "__main__":
    sys.exit(main())

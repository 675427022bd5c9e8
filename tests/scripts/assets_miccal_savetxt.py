#!/usr/bin/python3
"""Writes a microphone calibration file with numpy.savetxt and what numpy.loadtxt reads back.

usage: assets_miccal_savetxt.py CAL_TXT REFERENCE_F32 [DELIMITER]
CAL_TXT gets a heading comment and rows of frequency, level and phase (numpy's default
"%.18e" format); REFERENCE_F32 gets loadtxt's frequency and level of each row as
little-endian float32 pairs.
"""
import sys

import numpy as np

rng = np.random.default_rng(20240611)
freq = np.geomspace(10.0, 24000.0, 120)
level = 1.5 * np.tanh(np.log10(freq / 20.0)) - 2.0 + rng.normal(0.0, 0.2, freq.size)
phase = rng.uniform(-30.0, 30.0, freq.size)
delimiter = sys.argv[3] if len(sys.argv) > 3 else " "
np.savetxt(sys.argv[1], np.column_stack([freq, level, phase]), delimiter=delimiter,
           header="Freq(Hz) Level(dB) Phase(deg)")
back = np.loadtxt(sys.argv[1], delimiter=None if delimiter == " " else delimiter)
np.column_stack([back[:, 0], back[:, 1]]).astype("<f4").tofile(sys.argv[2])

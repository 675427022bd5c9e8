#!/usr/bin/python3
"""Reads or writes 16-bit WAV files with Python's own wave module.

usage: assets_wav_io.py read WAV OUT_F64     -> OUT_F64: channels, sample width, rate, frames, then the samples
       assets_wav_io.py write WAV RATE V...  -> a mono 16-bit file holding the integer samples V
"""
import struct
import sys
import wave

if sys.argv[1] == "read":
    with wave.open(sys.argv[2], "rb") as w:
        header = [w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()]
        frames = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    with open(sys.argv[3], "wb") as f:
        f.write(struct.pack("<%dd" % (4 + len(samples)), *(header + list(samples))))
else:
    values = [int(v) for v in sys.argv[4:]]
    with wave.open(sys.argv[2], "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(int(sys.argv[3]))
        w.writeframes(struct.pack("<%dh" % len(values), *values))
